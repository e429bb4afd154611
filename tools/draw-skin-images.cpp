// Draws the simple images of our skins (res/skin/img/*.png) with cairo. The PNG files are
// committed; run this again only to change them:  draw-skin-images res/skin/img
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

namespace {

// Paints one image on a new ARGB32 surface, which starts fully transparent, so anything the
// painter leaves untouched stays see-through. The context is destroyed before the PNG is written,
// but the surface lives until after the write. Returns false, after a message on stderr, only when
// writing the PNG fails.
bool Draw(const std::string& path, int w, int h, const std::function<void(cairo_t*)>& paint) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_BEST);
  paint(cr);
  cairo_destroy(cr);
  bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  if (!ok) std::fprintf(stderr, "draw-skin-images: cannot write %s\n", path.c_str());
  return ok;
}

// Fills a whole circle in the given colour. It leaves that colour as the source, so callers set
// white again before drawing over the disc.
void Disc(cairo_t* cr, double cx, double cy, double r, double red, double green, double blue) {
  cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
  cairo_set_source_rgb(cr, red, green, blue);
  cairo_fill(cr);
}

// Strokes both diagonals of a square reaching `half` each way from the centre, in whatever source
// the caller set. The width and the round cap stay set on the context afterwards, and the caps
// reach width/2 past each end point.
void Cross(cairo_t* cr, double cx, double cy, double half, double width) {
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_move_to(cr, cx - half, cy - half);
  cairo_line_to(cr, cx + half, cy + half);
  cairo_move_to(cr, cx + half, cy - half);
  cairo_line_to(cr, cx - half, cy + half);
  cairo_stroke(cr);
}

}  // namespace

// Exit status: 2 for a wrong argument count, 1 if any image could not be written, otherwise 0.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: draw-skin-images OUTPUT_FOLDER\n");
    return 2;
  }
  std::string dir = argv[1];
  // `ok &=` uses bitwise AND, which does not short-circuit, so every image is still drawn after an
  // earlier write fails.
  bool ok = true;
  // Information: a blue disc with a white "i".
  ok &= Draw(dir + "/info.png", 40, 40, [](cairo_t* cr) {
    Disc(cr, 20, 20, 19, 0.18, 0.49, 0.82);
    cairo_set_source_rgb(cr, 1, 1, 1);
    // The dot and the stem are both centred on x = 20: the stem runs from 17.6 to 17.6 + 4.8 =
    // 22.4.
    cairo_arc(cr, 20, 11.5, 2.6, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_rectangle(cr, 17.6, 16.5, 4.8, 14);
    cairo_fill(cr);
  });
  // Error: a red disc with a white cross.
  ok &= Draw(dir + "/error.png", 40, 40, [](cairo_t* cr) {
    Disc(cr, 20, 20, 19, 0.86, 0.24, 0.22);
    cairo_set_source_rgb(cr, 1, 1, 1);
    Cross(cr, 20, 20, 7, 4.2);
  });
  // Question / warning: an amber disc with a white "?".
  ok &= Draw(dir + "/warn.png", 40, 40, [](cairo_t* cr) {
    Disc(cr, 20, 20, 19, 0.96, 0.62, 0.10);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 4);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // In cairo's y-down space, angles grow clockwise. The arc starts at the left point (14, 15),
    // goes over the top and ends 0.3π past the right point, and line_to joins that end to the foot
    // of the stem.
    cairo_arc(cr, 20, 15, 6, M_PI, 2.3 * M_PI);
    cairo_line_to(cr, 20, 24);
    cairo_stroke(cr);
    // The stroke above cleared the path, so this arc starts a fresh subpath with no line drawn
    // from the stem.
    cairo_arc(cr, 20, 30.5, 2.6, 0, 2 * M_PI);
    cairo_fill(cr);
  });
  // The title bar's close box: a white cross on nothing.
  ok &= Draw(dir + "/close.png", 40, 40, [](cairo_t* cr) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    Cross(cr, 20, 20, 5.5, 2);
  });
  // Check box: empty box and ticked box, 16 x 16.
  ok &= Draw(dir + "/check_off.png", 16, 16, [](cairo_t* cr) {
    cairo_set_source_rgb(cr, 0.55, 0.6, 0.66);
    cairo_set_line_width(cr, 1.2);
    // At the half-pixel offset the 1.2-wide outline runs from 1.5 to 14.5 and stays inside the
    // 16-pixel image.
    cairo_rectangle(cr, 1.5, 1.5, 13, 13);
    cairo_stroke(cr);
  });
  ok &= Draw(dir + "/check_on.png", 16, 16, [](cairo_t* cr) {
    cairo_set_source_rgb(cr, 0.18, 0.49, 0.82);
    cairo_rectangle(cr, 1, 1, 14, 14);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 2);
    cairo_move_to(cr, 4, 8.5);
    cairo_line_to(cr, 7, 11.5);
    cairo_line_to(cr, 12, 4.5);
    cairo_stroke(cr);
  });
  // A busy spinner strip of 8 frames, 32 x 32 each.
  ok &= Draw(dir + "/busy.png", 256, 32, [](cairo_t* cr) {
    // Frame f is the 32-pixel cell at x = f*32. Each dot's angle and shade shift by one step per
    // frame, so showing the cells in order turns the ring.
    for (int f = 0; f < 8; ++f) {
      for (int d = 0; d < 8; ++d) {
        double a = (d - f) * M_PI / 4;
        // d - f runs from -7 to 7, and adding 8 keeps the operand of % non-negative. Example: f =
        // 3, d = 2 gives (7 % 8) / 8 = 0.875 and alpha 0.90625, while d = 3 gives shade 0 and
        // alpha 0.25.
        double shade = ((d - f + 8) % 8) / 8.0;
        cairo_set_source_rgba(cr, 0.18, 0.49, 0.82, 0.25 + 0.75 * shade);
        cairo_arc(cr, f * 32 + 16 + 10 * std::cos(a), 16 + 10 * std::sin(a), 2.8, 0, 2 * M_PI);
        cairo_fill(cr);
      }
    }
  });
  // The product's logo of the about box: a white "R" on a rounded blue square with a green tick.
  ok &= Draw(dir + "/about_logo.png", 64, 64, [](cairo_t* cr) {
    const double r = 14;
    // The four quarter arcs, one per corner with radius 14, are joined by straight edges into a
    // rounded square that fills the whole 64 x 64 image.
    cairo_new_sub_path(cr);
    cairo_arc(cr, 64 - r, r, r, -M_PI / 2, 0);
    cairo_arc(cr, 64 - r, 64 - r, r, 0, M_PI / 2);
    cairo_arc(cr, r, 64 - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, r, r, r, M_PI, 1.5 * M_PI);
    cairo_close_path(cr);
    // The vertical gradient runs from the lighter blue at y = 0 to the darker blue at y = 64.
    cairo_pattern_t* fill = cairo_pattern_create_linear(0, 0, 0, 64);
    cairo_pattern_add_color_stop_rgb(fill, 0, 0.24, 0.56, 0.88);
    cairo_pattern_add_color_stop_rgb(fill, 1, 0.12, 0.36, 0.66);
    cairo_set_source(cr, fill);
    cairo_fill(cr);
    cairo_pattern_destroy(fill);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 40);
    cairo_text_extents_t ext;
    cairo_text_extents(cr, "R", &ext);
    cairo_set_source_rgb(cr, 1, 1, 1);
    // Subtracting the bearings puts the centre of the glyph's ink box at (28, 34), left of and
    // above the tick disc drawn next.
    cairo_move_to(cr, 28 - ext.width / 2 - ext.x_bearing, 34 - ext.height / 2 - ext.y_bearing);
    cairo_show_text(cr, "R");
    Disc(cr, 48, 48, 11, 0.22, 0.72, 0.36);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 2.6);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, 43, 48.5);
    cairo_line_to(cr, 46.5, 52);
    cairo_line_to(cr, 53, 44.5);
    cairo_stroke(cr);
  });
  // ---- the main window ----
  // Title-bar buttons, 40 x 48, white strokes on nothing.
  auto stroke = [](cairo_t* cr, double width) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  };
  ok &= Draw(dir + "/menu.png", 40, 48, [&](cairo_t* cr) {
    stroke(cr, 2);
    // The three bars are separate subpaths, and one stroke draws them all.
    for (double y : {18.0, 24.0, 30.0}) {
      cairo_move_to(cr, 13, y);
      cairo_line_to(cr, 27, y);
    }
    cairo_stroke(cr);
  });
  ok &= Draw(dir + "/min.png", 40, 48, [&](cairo_t* cr) {
    stroke(cr, 2);
    cairo_move_to(cr, 14, 25);
    cairo_line_to(cr, 26, 25);
    cairo_stroke(cr);
  });
  ok &= Draw(dir + "/max.png", 40, 48, [&](cairo_t* cr) {
    stroke(cr, 1.6);
    // The square runs 14.5 to 25.5 across and 18.5 to 29.5 down, centred at (20, 24), the middle
    // of the 40 x 48 image.
    cairo_rectangle(cr, 14.5, 18.5, 11, 11);
    cairo_stroke(cr);
  });
  ok &= Draw(dir + "/restore.png", 40, 48, [&](cairo_t* cr) {
    stroke(cr, 1.6);
    // The front square sits lower left. The open polyline is the visible corner of the back
    // square, shifted 3 right and 3 up, and both go out in a single stroke.
    cairo_rectangle(cr, 13.5, 20.5, 9, 9);
    cairo_move_to(cr, 16.5, 17.5);
    cairo_line_to(cr, 25.5, 17.5);
    cairo_line_to(cr, 25.5, 26.5);
    cairo_stroke(cr);
  });
  ok &= Draw(dir + "/toolbox.png", 40, 48, [&](cairo_t* cr) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    // The 2 x 2 grid of 6-pixel squares spans 13 to 27 across and 16 to 30 down.
    for (double x : {13.0, 21.0})
      for (double y : {16.0, 24.0}) cairo_rectangle(cr, x, y, 6, 6);
    cairo_fill(cr);
  });
  // Support: a speech bubble.
  ok &= Draw(dir + "/support.png", 40, 48, [&](cairo_t* cr) {
    stroke(cr, 1.8);
    // The arc sweeps 1.85π and leaves a gap at the lower left between about (17.7, 30.1) and its
    // start near (14.7, 28.3). line_to draws the tail point at (13, 31), and close_path returns to
    // the arc's start.
    cairo_arc(cr, 20, 23, 7.5, 0.75 * M_PI, 2.6 * M_PI);
    cairo_line_to(cr, 13, 31);
    cairo_close_path(cr);
    cairo_stroke(cr);
  });
  // The product mark of the title bar: a white disc with a blue tick.
  ok &= Draw(dir + "/title_logo.png", 28, 28, [](cairo_t* cr) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_arc(cr, 14, 14, 13, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.18, 0.49, 0.82);
    cairo_set_line_width(cr, 3);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, 8, 14.5);
    cairo_line_to(cr, 12.5, 19);
    cairo_line_to(cr, 20.5, 9.5);
    cairo_stroke(cr);
  });
  // Home pages: a monitor with a magnifier, 96 x 96.
  ok &= Draw(dir + "/home.png", 96, 96, [](cairo_t* cr) {
    cairo_set_source_rgb(cr, 0.89, 0.93, 0.97);
    // The width of 4 set below also applies to the magnifier ring later on.
    cairo_arc(cr, 48, 48, 47, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.18, 0.49, 0.82);
    cairo_set_line_width(cr, 4);
    // The stand is centred under the screen at x = 45, since the screen spans 20 to 70 across.
    cairo_rectangle(cr, 20, 24, 50, 36);
    cairo_stroke(cr);
    cairo_move_to(cr, 45, 60);
    cairo_line_to(cr, 45, 70);
    cairo_move_to(cr, 33, 71);
    cairo_line_to(cr, 57, 71);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.13, 0.64, 0.35);
    cairo_arc(cr, 64, 56, 10, 0, 2 * M_PI);
    cairo_stroke(cr);
    cairo_set_line_width(cr, 5);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // The handle starts on the ring at 45 degrees: 64 + 10·cos 45° ≈ 71 and 56 + 10·sin 45° ≈ 63.
    cairo_move_to(cr, 71, 63);
    cairo_line_to(cr, 79, 71);
    cairo_stroke(cr);
  });
  // A finished scan: a green disc with a white tick, 72 x 72.
  ok &= Draw(dir + "/complete.png", 72, 72, [](cairo_t* cr) {
    Disc(cr, 36, 36, 34, 0.13, 0.64, 0.35);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 6);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_move_to(cr, 21, 37);
    cairo_line_to(cr, 31, 47);
    cairo_line_to(cr, 51, 26);
    cairo_stroke(cr);
  });
  // A running scan: a ring with a sweeping arc, 8 frames of 72 x 72.
  ok &= Draw(dir + "/scan_anim.png", 576, 72, [](cairo_t* cr) {
    for (int f = 0; f < 8; ++f) {
      // Frame f is the 72-pixel cell at x = f*72. Each frame first strokes the pale full track,
      // then the blue arc over it.
      const double cx = f * 72 + 36;
      cairo_set_line_width(cr, 7);
      cairo_set_source_rgb(cr, 0.89, 0.93, 0.97);
      cairo_arc(cr, cx, 36, 28, 0, 2 * M_PI);
      cairo_stroke(cr);
      cairo_set_source_rgb(cr, 0.18, 0.49, 0.82);
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
      // -π/2 points straight up in y-down space. The 1.6-radian arc starts at the top in frame 0
      // and moves 45 degrees clockwise per frame.
      const double a = f * M_PI / 4 - M_PI / 2;
      cairo_arc(cr, cx, 36, 28, a, a + 1.6);
      cairo_stroke(cr);
    }
  });
  return ok ? 0 : 1;
}
