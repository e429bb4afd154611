// Parsing time of the outside DLL site's pages against their length: a DLL page and a download
// page ten times longer than another of the same make. Linear parsing prints a ratio near 10.
// Prints `ratio web_page_parse_10x_over_1x <long/short>`.
#include <cstdio>
#include <string>

#include "bench/bench_util.h"
#include "engine/web_source.h"

namespace {

// A page of `chars` characters that every parsing step walks whole: one file block whose
// details run on without a link, and a download address made of "&amp;" entities.
std::wstring Page(std::size_t chars) {
  std::wstring page = L"<section class=\"file-info-grid\" x><div class=\"right-pane\"><p>1.0</p><p>32</p><p>";
  const std::size_t half = chars / 2;
  while (page.size() < half) page += L"text <b>of</b> a size ";
  page += L"</p>\nvar downloadUrl = \"https://dlls.example.test/f?";
  while (page.size() + 8 < chars) page += L"&amp;";
  page += L"\";";
  return page;
}

double ParseSeconds(const std::wstring& page) {
  std::size_t sink = 0;
  const double seconds = bench::BestOf(5, [&] {
    sink += websource::ParseDllPage(page).size();
    sink += websource::ParseDownloadAddress(page).size();
  });
  if (sink == 0) std::printf("(nothing parsed)\n");
  return seconds;
}

}  // namespace

int main() {
  const std::size_t long_chars = websource::kMaxWebPageChars;
  const std::wstring short_page = Page(long_chars / 10), long_page = Page(long_chars);
  const double t_short = ParseSeconds(short_page), t_long = ParseSeconds(long_page);
  std::fprintf(stderr, "page of %zu chars %.4fs, of %zu chars %.4fs\n", short_page.size(), t_short, long_page.size(), t_long);
  bench::PrintRatio("web_page_parse_10x_over_1x", t_long, t_short);
  return 0;
}
