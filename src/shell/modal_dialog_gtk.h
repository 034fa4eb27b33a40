#pragma once

typedef struct _GtkDialog GtkDialog;

namespace tolvin {

// Brings `dialog` to the front above every other window (the application may have none of its
// own on screen), runs it modally, destroys it, and returns the response.
int runModalDialog(GtkDialog* dialog);

}  // namespace tolvin
