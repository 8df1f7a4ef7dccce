// tezgaro-screenshot FILE.png: the whole screen of $DISPLAY as a PNG, for looking at a window that runs without
// the WebDriver (scripts/run under xvfb-run).
#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tezgaro-screenshot FILE.png\n");
        return 2;
    }
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "tezgaro-screenshot: no display\n");
        return 1;
    }
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
    GError* error = nullptr;
    if (shot == nullptr || !gdk_pixbuf_save(shot, argv[1], "png", &error, nullptr)) {
        std::fprintf(stderr, "tezgaro-screenshot: %s\n", error != nullptr ? error->message : "no image");
        return 1;
    }
    g_object_unref(shot);
    return 0;
}
