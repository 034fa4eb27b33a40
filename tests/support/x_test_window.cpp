// A GTK window for input and capture tests. Prints one line per event on standard output:
//   ready X Y W H            mapped at that place (root coordinates)
//   press TYPE BUTTON X Y    TYPE 1, 2 or 3 for single, double and triple presses
//   release BUTTON X Y
//   scroll DIRECTION         up, down, left or right
//   key KEYVAL STATE         STATE holds "c" for Control, "s" for Shift, "a" for Alt
//   text JSON                the text view's whole text, after each change
//   shortcut NAME            GTK matched a key press to one of its shortcuts: <Control>z,
//                            <Control><Shift>t, <Alt>f, <Control>c (as GTK names them)
// With --blocks it shows four coloured quarters instead: red, green / blue, white.
// With --app-name NAME it calls itself NAME (its WM_CLASS "Name"), to stand for another
// application. With --dock HEIGHT it is a panel across the top of the screen that reserves
// HEIGHT pixels (struts), so the window manager's work area starts below it. With
// --no-focus-on-map it asks not to be focused when it appears (a user time of 0), and the
// window manager maps it behind the window in front, as one that prevents focus stealing does
// with a window it judges to steal. With --cover X Y W H it fills that part of the screen
// (root coordinates, no frame), and says "ready" once it does.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void line(const std::string& s) {
  std::printf("%s\n", s.c_str());
  std::fflush(stdout);
}

std::string jsonString(const char* text) {
  std::string out = "\"";
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    if (*p == '"' || *p == '\\') {
      out += '\\';
      out += char(*p);
    } else if (*p < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", *p);
      out += buf;
    } else {
      out += char(*p);
    }
  }
  return out + "\"";
}

gboolean onPress(GtkWidget*, GdkEventButton* e, gpointer) {
  const int type = e->type == GDK_3BUTTON_PRESS ? 3 : e->type == GDK_2BUTTON_PRESS ? 2 : 1;
  line("press " + std::to_string(type) + " " + std::to_string(e->button) + " " +
       std::to_string(int(e->x_root)) + " " + std::to_string(int(e->y_root)));
  return e->button != 1;  // no context menu or paste to get in the way
}

gboolean onRelease(GtkWidget*, GdkEventButton* e, gpointer) {
  line("release " + std::to_string(e->button) + " " + std::to_string(int(e->x_root)) + " " +
       std::to_string(int(e->y_root)));
  return FALSE;
}

gboolean onScroll(GtkWidget*, GdkEventScroll* e, gpointer) {
  const char* names[] = {"up", "down", "left", "right", "smooth"};
  line(std::string("scroll ") + names[e->direction]);
  return TRUE;
}

gboolean onKey(GtkWidget*, GdkEventKey* e, gpointer) {
  std::string state;
  if (e->state & GDK_CONTROL_MASK) state += "c";
  if (e->state & GDK_SHIFT_MASK) state += "s";
  if (e->state & GDK_MOD1_MASK) state += "a";
  line("key " + std::to_string(e->keyval) + " " + (state.empty() ? "-" : state));
  return FALSE;
}

void onChanged(GtkTextBuffer* buffer, gpointer) {
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  line("text " + jsonString(text));
  g_free(text);
}

gboolean drawBlocks(GtkWidget* widget, cairo_t* cr, gpointer) {
  const int w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
  const double colours[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
  for (int i = 0; i < 4; ++i) {
    cairo_set_source_rgb(cr, colours[i][0], colours[i][1], colours[i][2]);
    cairo_rectangle(cr, (i % 2) * w / 2.0, (i / 2) * h / 2.0, w / 2.0, h / 2.0);
    cairo_fill(cr);
  }
  return TRUE;
}

gboolean onShortcut(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer name) {
  line(std::string("shortcut ") + static_cast<const char*>(name));
  return TRUE;
}

// The shortcuts GTK matches as it does an application's: across layout groups, whatever
// Caps Lock says.
void addShortcuts(GtkWidget* window) {
  GtkAccelGroup* group = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(window), group);
  for (const char* name : {"<Control>z", "<Control><Shift>t", "<Alt>f", "<Control>c"}) {
    guint key = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(name, &key, &mods);
    gtk_accel_group_connect(
        group, key, mods, GTK_ACCEL_VISIBLE,
        g_cclosure_new(G_CALLBACK(onShortcut), const_cast<char*>(name), nullptr));
  }
  g_object_unref(group);
}

// --cover X Y W H: the place the window is to fill.
bool covering = false;
GdkRectangle cover{};

gboolean reportPlace(GtkWidget* window, GdkEvent*, gpointer) {
  static bool reported = false;
  if (reported) return FALSE;
  reported = true;
  // Once painted, wherever the window manager put it (once it fills the primary monitor, when
  // asked to, for at most 5 s).
  g_timeout_add(
      300,
      [](gpointer w) -> gboolean {
        static int waited = 0;
        int x = 0, y = 0;
        GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
        gdk_window_get_origin(gw, &x, &y);
        const int width = gdk_window_get_width(gw), height = gdk_window_get_height(gw);
        const GdkRectangle& m = cover;
        if (covering && (x != m.x || y != m.y || width != m.width || height != m.height) &&
            ++waited < 17) {
          return G_SOURCE_CONTINUE;
        }
        line("ready " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(width) +
             " " + std::to_string(height));
        return G_SOURCE_REMOVE;
      },
      window);
  return FALSE;
}

// A dock across the top that reserves `height` pixels of the screen.
void makeDock(GtkWidget* window, int height) {
  GdkRectangle screen;
  gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &screen);
  gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DOCK);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), screen.width, height);
  gtk_window_move(GTK_WINDOW(window), screen.x, screen.y);
  gtk_widget_realize(window);
  // left, right, top, bottom, then the start and end of each edge's reservation.
  const long partial[12] = {0, 0, height, 0, 0, 0, 0, 0, screen.x, screen.x + screen.width - 1,
                            0, 0};
  GdkWindow* gw = gtk_widget_get_window(window);
  gdk_property_change(gw, gdk_atom_intern_static_string("_NET_WM_STRUT_PARTIAL"),
                      gdk_atom_intern_static_string("CARDINAL"), 32, GDK_PROP_MODE_REPLACE,
                      reinterpret_cast<const guchar*>(partial), 12);
  gdk_property_change(gw, gdk_atom_intern_static_string("_NET_WM_STRUT"),
                      gdk_atom_intern_static_string("CARDINAL"), 32, GDK_PROP_MODE_REPLACE,
                      reinterpret_cast<const guchar*>(partial), 4);
}

}  // namespace

int main(int argc, char** argv) {
  bool blocks = false;
  const char* name = "tolvin-test-window";
  int dock = 0;
  bool focusOnMap = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--blocks") == 0) blocks = true;
    if (std::strcmp(argv[i], "--no-focus-on-map") == 0) focusOnMap = false;
    if (std::strcmp(argv[i], "--cover") == 0 && i + 4 < argc) {
      covering = true;
      cover = {std::atoi(argv[i + 1]), std::atoi(argv[i + 2]), std::atoi(argv[i + 3]),
               std::atoi(argv[i + 4])};
      i += 4;
    }
    if (std::strcmp(argv[i], "--dock") == 0 && i + 1 < argc) dock = std::atoi(argv[++i]);
    if (std::strcmp(argv[i], "--app-name") == 0 && i + 1 < argc) name = argv[++i];
  }
  g_set_prgname(name);
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Tolvin test window");
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  if (blocks) {
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    GtkWidget* area = gtk_drawing_area_new();
    g_signal_connect(area, "draw", G_CALLBACK(drawBlocks), nullptr);
    gtk_container_add(GTK_CONTAINER(window), area);
  } else {
    GtkWidget* view = gtk_text_view_new();
    gtk_widget_add_events(view, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_SCROLL_MASK |
                                    GDK_KEY_PRESS_MASK);
    g_signal_connect(view, "button-press-event", G_CALLBACK(onPress), nullptr);
    g_signal_connect(view, "button-release-event", G_CALLBACK(onRelease), nullptr);
    g_signal_connect(view, "scroll-event", G_CALLBACK(onScroll), nullptr);
    g_signal_connect(view, "key-press-event", G_CALLBACK(onKey), nullptr);
    g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), "changed",
                     G_CALLBACK(onChanged), nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
    addShortcuts(window);
  }
  if (dock > 0) makeDock(window, dock);
  if (covering) {
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), cover.width, cover.height);
    gtk_window_move(GTK_WINDOW(window), cover.x, cover.y);
  }
  gtk_window_set_focus_on_map(GTK_WINDOW(window), focusOnMap);
  g_signal_connect(window, "map-event", G_CALLBACK(reportPlace), nullptr);
  gtk_widget_show_all(window);
  if (focusOnMap) gtk_window_present(GTK_WINDOW(window));
  gtk_main();
  return 0;
}
