#pragma once

// Driving Tolvin's own GTK windows on the shared X display as a person would: keys and clicks
// through XTest, and dialogs found while they run modally.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _GtkDialog GtkDialog;

namespace tolvin::testing {

// Runs the main loop until `done` holds, or for at most `limit` (waiting on the X server).
bool pumpUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(10));
// Handles everything pending, the X server's answers included.
void settle();

// Shows `window` and waits until it has the keyboard focus.
bool showFocused(GtkWindow* window);

// Presses and releases the key `keysym` while `modifiers` (keysyms such as "Control_L") are
// held, through XTest.
void pressKey(const std::string& keysym, const std::vector<std::string>& modifiers = {});
// Moves the pointer to the middle of `widget` and clicks it, through XTest.
void click(GtkWidget* widget);

// The item titled `title` in the menu titled `menu` of the menu bar `bar`, or null.
GtkWidget* menuItem(GtkWidget* bar, const std::string& menu, const std::string& title);

// Runs `handle` once, from the main loop, on the first dialog on screen whose type is
// `dialogType` (a modal dialog's own loop runs it too), once the window manager has placed it
// and given it the focus. It gives up after a generous while; the caller notices that nothing
// was handled. A handled dialog still showing a generous while later is ended without an
// answer (GTK_RESPONSE_NONE), so a click that went astray fails the test instead of hanging it.
void whenDialogShown(unsigned long dialogType, std::function<void(GtkDialog*)> handle);

// A dialog's buttons' labels, left to right.
std::vector<std::string> buttonLabels(GtkDialog* dialog);
// The button labelled `label` ("" when there is none).
GtkWidget* button(GtkDialog* dialog, const std::string& label);
// A message dialog's message and its secondary text.
std::string messageText(GtkDialog* dialog);
std::string secondaryText(GtkDialog* dialog);

}  // namespace tolvin::testing
