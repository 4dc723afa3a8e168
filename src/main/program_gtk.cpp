// The real program: the shell on the GTK and WebKitGTK backend.
#include "main/shell_main.h"
#include "platform/gtk/gtk_backend.h"

int main() {
  talvion::platform::install_gtk_backend();
  talvion::main::shell_main();
  return 0;
}
