// Code page 1252 as Windows converts it, including its best-fit mapping to the code page.
#pragma once

namespace text::cp1252 {

// The character of one byte. The five bytes the code page leaves unassigned (0x81, 0x8D,
// 0x8F, 0x90, 0x9D) are the C1 controls of the same number, as on Windows.
wchar_t Decode(unsigned char byte);

// The byte of one character: its own byte, else Windows' best-fit byte (U+0100 gives 'A',
// U+FF21 gives 'A', U+2032 gives '\''), else -1 (the caller writes the default character).
int Encode(char32_t c);

}  // namespace text::cp1252
