#include "history/activity_window_gtk.h"

#include <gtk/gtk.h>

#include <exception>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/main_queue.h"
#include "core/prefs.h"
#include "history/activity_recorder.h"
#include "history/activity_view.h"
#include "platform/linux/gobject_ptr.h"
#include "shell/modal_dialog_gtk.h"

namespace tolvin {
namespace {

constexpr int kThumbnailHeight = 40;  // in a row; a click shows the picture as it was kept
constexpr int kMargin = 12;

enum Answer { kCancel = 1, kClear = 2 };

void addClass(GtkWidget* widget, const char* name) {
  gtk_style_context_add_class(gtk_widget_get_style_context(widget), name);
}

void setAccessibleName(GtkWidget* widget, const char* name) {
  atk_object_set_name(gtk_widget_get_accessible(widget), name);
}

GtkWidget* leftLabel(const std::string& text) {
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  return label;
}

// Asks before anything is removed; true when the person chose to clear.
bool confirmClear(GtkWindow* parent, const char* message, const char* text, const char* keep) {
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                             GTK_BUTTONS_NONE, "%s", message);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text);
  gtk_dialog_add_button(GTK_DIALOG(dialog), keep, kCancel);
  GtkWidget* clear = gtk_dialog_add_button(GTK_DIALOG(dialog), "Clear History", kClear);
  addClass(clear, "destructive-action");
  // Enter does not remove the history: only a deliberate choice does.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), kCancel);
  return runModalDialog(GTK_DIALOG(dialog)) == kClear;
}

}  // namespace

class ActivityWindow::Surface {
 public:
  Surface(OpenStore openStore, Prefs& prefs, ScheduleAfter after, Clock now)
      : openStore_(std::move(openStore)),
        prefs_(prefs),
        after_(after
                   ? std::move(after)
                   : ScheduleAfter([](std::chrono::milliseconds delay, std::function<void()> work) {
                       MainQueue::main().after(delay, std::move(work));
                     })),
        now_(std::move(now)) {}

  ~Surface() {
    if (window_ != nullptr) {
      g_signal_handlers_disconnect_by_data(window_, this);
      gtk_widget_destroy(window_);
    }
  }

  void show() {
    if (window_ == nullptr) build();
    syncKeepSwitch();
    reload();
    gtk_window_present(GTK_WINDOW(window_));
    if (!ticking_) {
      ticking_ = true;
      scheduleTick();
    }
  }

  bool isVisible() const { return window_ != nullptr && gtk_widget_get_visible(window_); }
  GtkWidget* window() const { return window_; }

 private:
  void build() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, "Activity");
    gtk_window_set_default_size(window, 620, 640);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    // Closing hides it: opening it again shows the same window.
    g_signal_connect(window_, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window_), box);

    search_ = gtk_search_entry_new();
    gtk_entry_set_placeholder_text(GTK_ENTRY(search_), "Search");
    setAccessibleName(search_, "Search");
    gtk_widget_set_margin_start(search_, kMargin);
    gtk_widget_set_margin_end(search_, kMargin);
    gtk_widget_set_margin_top(search_, kMargin);
    gtk_widget_set_margin_bottom(search_, kMargin);
    g_signal_connect(search_, "search-changed",
                     G_CALLBACK(+[](GtkSearchEntry*, Surface* self) { self->fill(); }), this);
    gtk_box_pack_start(GTK_BOX(box), search_, FALSE, FALSE, 0);

    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER,
                                   GTK_POLICY_AUTOMATIC);
    gtk_widget_set_vexpand(scroll, TRUE);
    list_ = gtk_list_box_new();
    gtk_list_box_set_selection_mode(GTK_LIST_BOX(list_), GTK_SELECTION_NONE);
    empty_ = leftLabel("");
    gtk_label_set_xalign(GTK_LABEL(empty_), 0.5);
    gtk_label_set_line_wrap(GTK_LABEL(empty_), TRUE);
    gtk_label_set_justify(GTK_LABEL(empty_), GTK_JUSTIFY_CENTER);
    addClass(empty_, "dim-label");
    gtk_widget_set_margin_top(empty_, 4 * kMargin);
    gtk_widget_set_margin_start(empty_, kMargin);
    gtk_widget_set_margin_end(empty_, kMargin);
    gtk_widget_show(empty_);
    gtk_list_box_set_placeholder(GTK_LIST_BOX(list_), empty_);
    gtk_container_add(GTK_CONTAINER(scroll), list_);
    gtk_box_pack_start(GTK_BOX(box), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE,
                       0);
    gtk_box_pack_start(GTK_BOX(box), scroll, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(box), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE,
                       0);

    GtkWidget* bottom = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kMargin);
    gtk_container_set_border_width(GTK_CONTAINER(bottom), kMargin);
    keep_ = gtk_check_button_new_with_label("Keep activity history");
    g_signal_connect(keep_, "toggled", G_CALLBACK(+[](GtkToggleButton* button, Surface* self) {
                       self->keepToggled(gtk_toggle_button_get_active(button));
                     }),
                     this);
    gtk_box_pack_start(GTK_BOX(bottom), keep_, FALSE, FALSE, 0);
    GtkWidget* clear = gtk_button_new_with_label("Clear History\u2026");
    g_signal_connect(clear, "clicked", G_CALLBACK(+[](GtkButton*, Surface* self) {
                       // Later: the question runs its own loop, which the click (or a screen
                       // reader's request) must not wait for.
                       self->later([](Surface& s) { s.askToClear(); });
                     }),
                     this);
    gtk_box_pack_end(GTK_BOX(bottom), clear, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), bottom, FALSE, FALSE, 0);
    gtk_widget_show_all(box);
  }

  // Runs `work` on this window from the main loop, unless the window is gone by then.
  void later(std::function<void(Surface&)> work) {
    MainQueue::main().post([alive = std::weak_ptr<Surface*>(alive_), work = std::move(work)] {
      if (const auto self = alive.lock()) work(**self);
    });
  }

  void scheduleTick() {
    after_(kUpdateInterval, [alive = std::weak_ptr<Surface*>(alive_)] {
      if (const auto self = alive.lock()) (*self)->tick();
    });
  }

  void tick() {
    if (!isVisible()) {
      ticking_ = false;  // the next show starts it again
      return;
    }
    syncKeepSwitch();
    reloadIfNewer();
    scheduleTick();
  }

  // Reads the store again when it has an entry newer than those shown.
  void reloadIfNewer() {
    if (!store_ || !shownNewest_) {
      reload();
      return;
    }
    try {
      if (store_->newestId() != *shownNewest_) reload();
    } catch (const std::exception& e) {
      failed(e);
    }
  }

  void reload() {
    try {
      if (!store_) store_ = openStore_();
      const std::int64_t newest = store_->newestId();
      sessions_ = activitySessions(store_->entries({}));
      shownNewest_ = newest;
      problem_.clear();
    } catch (const std::exception& e) {
      failed(e);
      return;
    }
    fill();
  }

  // The store could not be read: said in the window; the next look opens it anew.
  void failed(const std::exception& e) {
    store_.reset();
    shownNewest_.reset();
    sessions_.clear();
    problem_ = std::string("Tolvin can't read the activity history: ") + e.what();
    fill();
  }

  bool keeping() const {
    return !prefs_.has(ActivityRecorder::kSettingKey) ||
           prefs_.boolFor(ActivityRecorder::kSettingKey);
  }

  // The switch shows the setting as it is (another process may change it).
  void syncKeepSwitch() {
    g_signal_handlers_block_matched(keep_, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(keep_), keeping());
    g_signal_handlers_unblock_matched(keep_, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
  }

  void keepToggled(bool on) {
    prefs_.setBool(ActivityRecorder::kSettingKey, on);
    syncKeepSwitch();  // a write that failed leaves it as it is
    if (!on && !sessions_.empty()) later([](Surface& s) { s.offerToClear(); });
    if (sessions_.empty()) fill();  // the empty list says whether recording is off
  }

  void askToClear() {
    if (confirmClear(GTK_WINDOW(window_), "Clear the activity history?",
                     "Everything Tolvin recorded of what agents did on this computer, and its "
                     "pictures, is removed. This can't be undone.",
                     "Cancel")) {
      clear();
    }
  }

  void offerToClear() {
    if (confirmClear(GTK_WINDOW(window_), "Tolvin no longer records what agents do",
                     "Clear what it has recorded so far too? Otherwise it is kept for up to "
                     "7 days.",
                     "Keep")) {
      clear();
    }
  }

  void clear() {
    try {
      if (!store_) store_ = openStore_();
      store_->clear();
    } catch (const std::exception& e) {
      failed(e);
      return;
    }
    thumbnails_.clear();
    reload();
  }

  // The list as the sessions and the search have it.
  void fill() {
    GList* rows = gtk_container_get_children(GTK_CONTAINER(list_));
    for (GList* r = rows; r != nullptr; r = r->next) gtk_widget_destroy(GTK_WIDGET(r->data));
    g_list_free(rows);

    const std::string search = gtk_entry_get_text(GTK_ENTRY(search_));
    const auto shown = searchedSessions(sessions_, search);
    const auto now = now_();
    std::map<std::string, GObjectPtr<GdkPixbuf>> used;
    for (const auto& session : shown) {
      addHeading(activitySessionHeading(session, now));
      for (const auto& entry : session.entries) addRow(entry, used);
    }
    thumbnails_ = std::move(used);  // pictures no longer shown are let go

    std::string empty;
    if (!problem_.empty()) {
      empty = problem_;
    } else if (sessions_.empty()) {
      empty = keeping() ? "Nothing yet. What agents do on this computer shows here."
                        : "Activity history is off.";
    } else {
      empty = "Nothing matches your search.";
    }
    gtk_label_set_text(GTK_LABEL(empty_), empty.c_str());
  }

  void addHeading(const std::string& text) {
    GtkWidget* label = leftLabel("");
    GCharPtr markup(g_markup_printf_escaped("<b>%s</b>", text.c_str()));
    gtk_label_set_markup(GTK_LABEL(label), markup.get());
    gtk_widget_set_margin_start(label, kMargin);
    gtk_widget_set_margin_end(label, kMargin);
    gtk_widget_set_margin_top(label, kMargin);
    gtk_widget_set_margin_bottom(label, kMargin / 2);
    GtkWidget* row = gtk_list_box_row_new();
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row), FALSE);
    gtk_list_box_row_set_selectable(GTK_LIST_BOX_ROW(row), FALSE);
    gtk_container_add(GTK_CONTAINER(row), label);
    gtk_widget_show_all(row);
    gtk_container_add(GTK_CONTAINER(list_), row);
  }

  void addRow(const ActivityEntry& entry, std::map<std::string, GObjectPtr<GdkPixbuf>>& used) {
    const ActivityRowText text = activityRowText(entry);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kMargin);
    gtk_widget_set_margin_start(box, kMargin);
    gtk_widget_set_margin_end(box, kMargin);
    gtk_widget_set_margin_top(box, 4);
    gtk_widget_set_margin_bottom(box, 4);

    GtkWidget* time = leftLabel(text.time);
    addClass(time, "dim-label");
    gtk_label_set_width_chars(GTK_LABEL(time), 8);
    gtk_box_pack_start(GTK_BOX(box), time, FALSE, FALSE, 0);

    GtkWidget* description = leftLabel(text.description);
    gtk_label_set_ellipsize(GTK_LABEL(description), PANGO_ELLIPSIZE_END);
    gtk_widget_set_tooltip_text(description, text.description.c_str());
    gtk_widget_set_hexpand(description, TRUE);
    gtk_box_pack_start(GTK_BOX(box), description, TRUE, TRUE, 0);

    GtkWidget* result = leftLabel(text.result);
    addClass(result, text.failed ? "error" : "dim-label");
    if (text.failed) {
      gtk_label_set_ellipsize(GTK_LABEL(result), PANGO_ELLIPSIZE_END);
      gtk_label_set_max_width_chars(GTK_LABEL(result), 32);
      gtk_widget_set_tooltip_text(result, entry.error.c_str());
    }
    gtk_box_pack_start(GTK_BOX(box), result, FALSE, FALSE, 0);
    gtk_size_group_add_widget(results_.get(), result);

    // Every row keeps the pictures' column, so that the results line up above each other.
    GtkWidget* slot = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    if (GtkWidget* picture = thumbnail(entry.thumbnail, used)) {
      gtk_box_pack_end(GTK_BOX(slot), picture, FALSE, FALSE, 0);
    }
    gtk_size_group_add_widget(pictures_.get(), slot);
    gtk_box_pack_start(GTK_BOX(box), slot, FALSE, FALSE, 0);

    GtkWidget* row = gtk_list_box_row_new();
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row), FALSE);
    gtk_container_add(GTK_CONTAINER(row), box);
    gtk_widget_show_all(row);
    gtk_container_add(GTK_CONTAINER(list_), row);
  }

  // A button with the small picture that shows it larger when clicked; null without one.
  GtkWidget* thumbnail(const std::filesystem::path& file,
                       std::map<std::string, GObjectPtr<GdkPixbuf>>& used) {
    if (file.empty()) return nullptr;
    const std::string path = file.string();
    GdkPixbuf* small = nullptr;
    if (auto known = thumbnails_.find(path); known != thumbnails_.end()) {
      small = known->second.get();
      used.emplace(path, std::move(known->second));
      thumbnails_.erase(known);
    } else if (auto again = used.find(path); again != used.end()) {
      small = again->second.get();
    } else {
      small = gdk_pixbuf_new_from_file_at_scale(path.c_str(), -1, kThumbnailHeight, TRUE, nullptr);
      if (small == nullptr) return nullptr;  // removed meanwhile, or unreadable
      used.emplace(path, GObjectPtr<GdkPixbuf>(small));
    }
    GtkWidget* button = gtk_button_new();
    gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
    gtk_button_set_image(GTK_BUTTON(button), gtk_image_new_from_pixbuf(small));
    gtk_button_set_always_show_image(GTK_BUTTON(button), TRUE);
    gtk_widget_set_tooltip_text(button, "Show the picture");
    setAccessibleName(button, "Show the picture");
    gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
    g_object_set_data_full(G_OBJECT(button), "tolvin-picture", g_strdup(path.c_str()), g_free);
    g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer) {
                       const auto* path = static_cast<const char*>(
                           g_object_get_data(G_OBJECT(b), "tolvin-picture"));
                       GtkWidget* popover = gtk_popover_new(GTK_WIDGET(b));
                       GtkWidget* image = gtk_image_new_from_file(path);
                       gtk_container_set_border_width(GTK_CONTAINER(popover), 6);
                       gtk_container_add(GTK_CONTAINER(popover), image);
                       // Gone once closed: the next click loads the picture again.
                       g_signal_connect(popover, "closed", G_CALLBACK(+[](GtkPopover* p, gpointer) {
                                          gtk_widget_destroy(GTK_WIDGET(p));
                                        }),
                                        nullptr);
                       gtk_widget_show(image);
                       gtk_popover_popup(GTK_POPOVER(popover));
                     }),
                     nullptr);
    return button;
  }

  const OpenStore openStore_;
  Prefs& prefs_;
  const ScheduleAfter after_;
  const Clock now_;
  std::unique_ptr<ActivityStore> store_;
  std::optional<std::int64_t> shownNewest_;  // the newest entry when the store was last read
  std::vector<ActivitySession> sessions_;    // every entry read, unsearched
  std::string problem_;                      // why the store could not be read
  // The small pictures shown, by file: a new entry does not load every picture again.
  std::map<std::string, GObjectPtr<GdkPixbuf>> thumbnails_;
  bool ticking_ = false;
  // The results' and the pictures' columns: as wide in every row.
  const GObjectPtr<GtkSizeGroup> results_{gtk_size_group_new(GTK_SIZE_GROUP_HORIZONTAL)};
  const GObjectPtr<GtkSizeGroup> pictures_{gtk_size_group_new(GTK_SIZE_GROUP_HORIZONTAL)};
  GtkWidget* window_ = nullptr;
  GtkWidget* search_ = nullptr;
  GtkWidget* list_ = nullptr;
  GtkWidget* empty_ = nullptr;
  GtkWidget* keep_ = nullptr;
  // Work that runs later holds this weakly, and does nothing once the window is gone.
  const std::shared_ptr<Surface*> alive_ = std::make_shared<Surface*>(this);
};

ActivityWindow::ActivityWindow(OpenStore openStore, Prefs& prefs, ScheduleAfter after, Clock now)
    : surface_(std::make_unique<Surface>(std::move(openStore), prefs, std::move(after),
                                         std::move(now))) {}

ActivityWindow::~ActivityWindow() = default;

void ActivityWindow::show() {
  surface_->show();
}

bool ActivityWindow::isVisible() const {
  return surface_->isVisible();
}

void* ActivityWindow::window() const {
  return surface_->window();
}

}  // namespace tolvin
