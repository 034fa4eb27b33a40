#include "history/activity_window_gtk.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/main_queue.h"
#include "core/prefs.h"
#include "core/serial_worker.h"
#include "history/activity_feed.h"
#include "history/activity_recorder.h"
#include "history/activity_view.h"
#include "history/row_blocks_gtk.h"
#include "platform/linux/gobject_ptr.h"
#include "shell/modal_dialog_gtk.h"

namespace tolvin {
namespace {

// A row's picture fits in this box (a click shows it as it was kept).
constexpr int kThumbnailWidth = 72;
constexpr int kThumbnailHeight = 40;
constexpr int kResultChars = 20;  // a longer result is cut short ("…"), its tooltip in full
constexpr int kMargin = 12;

enum Choice { kCancel = 1, kClear = 2 };  // in the questions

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

void showError(GtkWindow* parent, const char* message, const std::string& reason) {
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_OK, "%s", message);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", reason.c_str());
  runModalDialog(GTK_DIALOG(dialog));
}

// The small pictures of rows, by file.
using Pictures = std::map<std::string, GObjectPtr<GdkPixbuf>>;

GObjectPtr<GdkPixbuf> anotherReference(GdkPixbuf* picture) {
  return GObjectPtr<GdkPixbuf>(GDK_PIXBUF(g_object_ref(picture)));
}

// What the window asks of its reading thread, heaviest last: a later ask of more weight takes
// the place of one not yet sent.
enum class Ask { kUpdate, kSearch, kReload, kClear };

struct Question {
  Ask ask = Ask::kUpdate;
  std::string search;
  std::chrono::system_clock::time_point now;  // for the headings' days
};

// What the reading thread hands back: values of its own (the pictures are references of their
// own), which it never touches again.
struct Answer {
  std::optional<ActivityView> view;  // none when nothing changed
  Pictures pictures;                 // the view's
  std::string clearFailed;           // why Clear failed, when it did
};

// What only the reading thread touches: the store's connection, what was read, the pictures
// loaded (kept from one answer to the next, so that a new entry does not load them all again).
class Reading {
 public:
  Reading(OpenActivityStore openStore, std::size_t shownLimit)
      : feed_(std::move(openStore), shownLimit) {}

  Answer answer(const Question& question) {
    Answer answer;
    switch (question.ask) {
      case Ask::kUpdate:
        answer.view = feed_.update(question.now);
        break;
      case Ask::kSearch:
        answer.view = feed_.search(question.search, question.now);
        break;
      case Ask::kReload:
        answer.view = feed_.reload(question.search, question.now);
        break;
      case Ask::kClear:
        try {
          feed_.clear();
          answer.view = feed_.reload(question.search, question.now);
        } catch (const std::exception& e) {
          answer.clearFailed = e.what();  // what was recorded is still there, as shown
        }
        break;
    }
    if (answer.view) answer.pictures = picturesOf(*answer.view);
    return answer;
  }

 private:
  Pictures picturesOf(const ActivityView& view) {
    Pictures used;
    for (const auto& row : view.rows) {
      if (row.thumbnail.empty()) continue;
      const std::string path = row.thumbnail.string();
      if (used.contains(path)) continue;
      if (auto known = loaded_.find(path); known != loaded_.end()) {
        used.emplace(path, std::move(known->second));
        continue;
      }
      GdkPixbuf* small = gdk_pixbuf_new_from_file_at_scale(path.c_str(), kThumbnailWidth,
                                                           kThumbnailHeight, TRUE, nullptr);
      if (small != nullptr) used.emplace(path, small);  // else removed meanwhile, or unreadable
    }
    // Pictures no longer shown are let go.
    loaded_.clear();
    Pictures handed;
    for (const auto& [path, picture] : used) {
      handed.emplace(path, anotherReference(picture.get()));
    }
    loaded_ = std::move(used);
    return handed;
  }

  ActivityFeed feed_;
  Pictures loaded_;
};

}  // namespace

class ActivityWindow::Surface {
 public:
  Surface(OpenStore openStore, Prefs& prefs, ScheduleAfter after, Clock now, std::size_t shownLimit)
      : prefs_(prefs),
        after_(after
                   ? std::move(after)
                   : ScheduleAfter([](std::chrono::milliseconds delay, std::function<void()> work) {
                       MainQueue::main().after(delay, std::move(work));
                     })),
        now_(std::move(now)),
        reading_(std::move(openStore), shownLimit) {}

  ~Surface() {
    if (window_ != nullptr) {
      g_signal_handlers_disconnect_by_data(window_, this);
      gtk_widget_destroy(window_);
    }
  }

  void show() {
    if (window_ == nullptr) build();
    syncKeepSwitch();
    ask(Ask::kReload);
    gtk_window_present(GTK_WINDOW(window_));
    if (!ticking_) {
      ticking_ = true;
      scheduleTick();
    }
  }

  bool isVisible() const { return window_ != nullptr && gtk_widget_get_visible(window_); }
  GtkWidget* window() const { return window_; }

 private:
  // At most this many rows are built (or removed) a frame; more wait for the next, so that
  // the window (and the whole application) keeps answering meanwhile.
  static constexpr std::size_t kRowsPerFrame = 16;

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
                     G_CALLBACK(+[](GtkSearchEntry*, Surface* self) { self->ask(Ask::kSearch); }),
                     this);
    gtk_box_pack_start(GTK_BOX(box), search_, FALSE, FALSE, 0);

    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER,
                                   GTK_POLICY_AUTOMATIC);
    gtk_widget_set_vexpand(scroll, TRUE);
    GtkWidget* list = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* blocks = gtk_grid_new();
    rows_.emplace(blocks);
    gtk_box_pack_start(GTK_BOX(list), blocks, FALSE, FALSE, 0);
    // Where the list has no rows, it says why.
    empty_ = leftLabel("");
    gtk_label_set_xalign(GTK_LABEL(empty_), 0.5);
    gtk_label_set_line_wrap(GTK_LABEL(empty_), TRUE);
    gtk_label_set_justify(GTK_LABEL(empty_), GTK_JUSTIFY_CENTER);
    addClass(empty_, "dim-label");
    gtk_widget_set_margin_top(empty_, 4 * kMargin);
    gtk_widget_set_margin_start(empty_, kMargin);
    gtk_widget_set_margin_end(empty_, kMargin);
    gtk_widget_set_no_show_all(empty_, TRUE);
    gtk_box_pack_start(GTK_BOX(list), empty_, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(scroll), list);
    // A row given the focus (with the arrow keys, say) is scrolled into view.
    gtk_container_set_focus_vadjustment(
        GTK_CONTAINER(list), gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroll)));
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
    ask(Ask::kUpdate);
    scheduleTick();
  }

  // Hands the question to the reading thread, one at a time: while one is out, later ones
  // wait, as one (the weightiest, with the search as it is when it goes).
  void ask(Ask ask) {
    if (asking_) {
      waiting_ = std::max(waiting_.value_or(ask), ask);
      return;
    }
    asking_ = true;
    worker_.post(
        [reading = &reading_, alive = std::weak_ptr<Surface*>(alive_),
         question = Question{
             .ask = ask, .search = gtk_entry_get_text(GTK_ENTRY(search_)), .now = now_()}] {
          auto answer = std::make_shared<Answer>(reading->answer(question));
          MainQueue::main().post([alive, answer] {
            if (const auto self = alive.lock()) (*self)->answered(std::move(*answer));
          });
        });
  }

  void answered(Answer answer) {
    asking_ = false;
    if (!answer.clearFailed.empty()) {
      later([why = std::move(answer.clearFailed)](Surface& s) {
        showError(GTK_WINDOW(s.window_), "Tolvin couldn't clear the activity history.", why);
      });
    }
    if (waiting_) {
      const Ask next = *waiting_;
      waiting_.reset();
      this->ask(next);
      // That one answers with a whole view of its own: this one is not worth showing first.
      if (next != Ask::kUpdate) return;
    }
    if (!answer.view) return;
    wanted_ = std::move(*answer.view);
    wantedPictures_ = std::move(answer.pictures);
    answeredOnce_ = true;
    sayWhyEmpty();
    editSoon();
  }

  // Brings the list to the view wanted, a few rows a frame, the top first: each frame then
  // lays out no more than those (idle turns between two frames would pile theirs up).
  void editSoon() {
    if (editing_) return;
    editing_ = true;
    gtk_widget_add_tick_callback(
        window_,
        +[](GtkWidget*, GdkFrameClock*, gpointer self) -> gboolean {
          return static_cast<Surface*>(self)->editRows() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        },
        this, nullptr);
  }

  // True when more edits are to come.
  bool editRows() {
    const auto edits = activityRowEdits(shown_, wanted_.rows, kRowsPerFrame);
    for (const ActivityRowEdit& edit : edits) {
      switch (edit.kind) {
        case ActivityRowEdit::Kind::kInsert: {
          const ActivityRow& row = wanted_.rows[edit.wanted];
          rows_->insert(edit.at, buildRow(row));
          shown_.insert(shown_.begin() + std::ptrdiff_t(edit.at), row);
          break;
        }
        case ActivityRowEdit::Kind::kRemove:
          rows_->remove(edit.at);
          shown_.erase(shown_.begin() + std::ptrdiff_t(edit.at));
          break;
        case ActivityRowEdit::Kind::kRetext:
          shown_[edit.at].text = wanted_.rows[edit.wanted].text;
          setRowText(rows_->row(edit.at), shown_[edit.at]);
          break;
      }
    }
    gtk_widget_set_visible(empty_, shown_.empty());
    editing_ = edits.size() == kRowsPerFrame;
    return editing_;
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
    if (!on && wanted_.hasEntries) later([](Surface& s) { s.offerToClear(); });
    if (!wanted_.hasEntries) sayWhyEmpty();  // the empty list says whether recording is off
  }

  void askToClear() {
    if (confirmClear(GTK_WINDOW(window_), "Clear the activity history?",
                     "Everything Tolvin recorded of what agents did on this computer, and its "
                     "pictures, is removed. This can't be undone.",
                     "Cancel")) {
      ask(Ask::kClear);
    }
  }

  void offerToClear() {
    if (confirmClear(GTK_WINDOW(window_), "Tolvin no longer records what agents do",
                     "Clear what it has recorded so far too? Otherwise it is kept for up to "
                     "7 days.",
                     "Keep")) {
      ask(Ask::kClear);
    }
  }

  // What the list says when it has no rows: nothing until the history was first read.
  void sayWhyEmpty() {
    std::string empty;
    if (!answeredOnce_) {
      empty = "";
    } else if (!wanted_.problem.empty()) {
      empty = wanted_.problem;
    } else if (!wanted_.hasEntries) {
      empty = keeping() ? "Nothing yet. What agents do on this computer shows here."
                        : "Activity history is off.";
    } else {
      empty = "Nothing matches your search.";
    }
    gtk_label_set_text(GTK_LABEL(empty_), empty.c_str());
  }

  GtkWidget* buildRow(const ActivityRow& row) {
    GtkWidget* widget = gtk_list_box_row_new();
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(widget), FALSE);
    if (row.kind == ActivityRow::Kind::kEntry) {
      gtk_container_add(GTK_CONTAINER(widget), entryBox(row));
    } else {
      gtk_list_box_row_set_selectable(GTK_LIST_BOX_ROW(widget), FALSE);
      gtk_container_add(GTK_CONTAINER(widget),
                        row.kind == ActivityRow::Kind::kHeading ? headingLabel() : noteLabel());
      setRowText(widget, row);
    }
    gtk_widget_show_all(widget);
    return widget;
  }

  // A heading's or the note's text.
  static void setRowText(GtkWidget* widget, const ActivityRow& row) {
    GtkLabel* label = GTK_LABEL(gtk_bin_get_child(GTK_BIN(widget)));
    if (row.kind == ActivityRow::Kind::kHeading) {
      GCharPtr markup(g_markup_printf_escaped("<b>%s</b>", row.text.c_str()));
      gtk_label_set_markup(label, markup.get());
    } else {
      gtk_label_set_text(label, row.text.c_str());
    }
  }

  static GtkWidget* headingLabel() {
    GtkWidget* label = leftLabel("");
    gtk_widget_set_margin_start(label, kMargin);
    gtk_widget_set_margin_end(label, kMargin);
    gtk_widget_set_margin_top(label, kMargin);
    gtk_widget_set_margin_bottom(label, kMargin / 2);
    return label;
  }

  // One dim line under the entries.
  static GtkWidget* noteLabel() {
    GtkWidget* label = leftLabel("");
    addClass(label, "dim-label");
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_widget_set_margin_start(label, kMargin);
    gtk_widget_set_margin_end(label, kMargin);
    gtk_widget_set_margin_top(label, kMargin);
    gtk_widget_set_margin_bottom(label, kMargin);
    return label;
  }

  GtkWidget* entryBox(const ActivityRow& row) {
    const ActivityRowText& text = row.entry;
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

    // The results' and the pictures' columns are as wide in every row, so that they line up
    // above each other: of a fixed width (a size group over a thousand rows measures them all
    // again whenever one comes).
    GtkWidget* result = leftLabel(text.result);
    addClass(result, text.failed ? "error" : "dim-label");
    gtk_label_set_ellipsize(GTK_LABEL(result), PANGO_ELLIPSIZE_END);
    gtk_label_set_width_chars(GTK_LABEL(result), kResultChars);
    gtk_label_set_max_width_chars(GTK_LABEL(result), kResultChars);
    if (text.failed) gtk_widget_set_tooltip_text(result, row.error.c_str());
    gtk_box_pack_start(GTK_BOX(box), result, FALSE, FALSE, 0);

    GtkWidget* slot = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_size_request(slot, kThumbnailWidth, -1);
    if (GtkWidget* picture = thumbnail(row.thumbnail)) {
      gtk_box_pack_end(GTK_BOX(slot), picture, FALSE, FALSE, 0);
    }
    gtk_box_pack_start(GTK_BOX(box), slot, FALSE, FALSE, 0);
    return box;
  }

  // A button with the small picture that shows it larger when clicked; null without one.
  GtkWidget* thumbnail(const std::filesystem::path& file) {
    if (file.empty()) return nullptr;
    const std::string path = file.string();
    const auto loaded = wantedPictures_.find(path);
    if (loaded == wantedPictures_.end()) return nullptr;  // removed meanwhile, or unreadable
    GtkWidget* button = gtk_button_new();
    gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
    gtk_button_set_image(GTK_BUTTON(button), gtk_image_new_from_pixbuf(loaded->second.get()));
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

  Prefs& prefs_;
  const ScheduleAfter after_;
  const Clock now_;
  bool ticking_ = false;
  bool asking_ = false;         // a question is out with the reading thread
  std::optional<Ask> waiting_;  // the one to ask once it is answered
  bool answeredOnce_ = false;
  ActivityView wanted_;             // what the list is to show: the latest answer
  Pictures wantedPictures_;         // its rows' pictures
  std::vector<ActivityRow> shown_;  // what the list shows, row by row
  std::optional<RowBlocks> rows_;   // the list's rows, as shown_ has them
  bool editing_ = false;            // the window's frames edit the list
  GtkWidget* window_ = nullptr;
  GtkWidget* search_ = nullptr;
  GtkWidget* empty_ = nullptr;
  GtkWidget* keep_ = nullptr;
  // Work that runs later holds this weakly, and does nothing once the window is gone.
  const std::shared_ptr<Surface*> alive_ = std::make_shared<Surface*>(this);
  // Used by the reading thread alone, through the questions handed to it; the thread ends (its
  // last question answered) before it goes.
  Reading reading_;
  SerialWorker worker_;  // last: ends first
};

ActivityWindow::ActivityWindow(OpenStore openStore, Prefs& prefs, ScheduleAfter after, Clock now,
                               std::size_t shownLimit)
    : surface_(std::make_unique<Surface>(std::move(openStore), prefs, std::move(after),
                                         std::move(now), shownLimit)) {}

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
