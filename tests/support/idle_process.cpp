// A program that does nothing until a signal ends it: copied into test bundles to stand for a
// running instance of the application.
#include <unistd.h>

int main() {
  for (;;) ::pause();
}
