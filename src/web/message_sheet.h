#pragma once

#include <string>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace tolvin {

// The window holding `widget`, when it is in one.
GtkWindow* windowOf(GtkWidget* widget);

// A message with one "OK" button, attached to the window holding `widget`; returns at once and
// goes away when dismissed.
void showMessageSheet(GtkWidget* widget, const std::string& message, const std::string& detail);

}  // namespace tolvin
