// The GTK backend: the event loop on the GTK main loop, requests from other
// threads queued to it through g_idle_add, and the page data shared by the
// page views. Internal to src/platform/gtk.
//
// The folder's files, lowest first: gtk_object.h, gtk_sizing, gtk_display,
// gtk_dmabuf and geometry_hold (pieces over GTK and the window system);
// gtk_page_data (what the page views share); gtk_transport (one page view's
// calls); gtk_window (one window and its page view); this backend (the loop
// and the maker of windows), whose source also defines the entry,
// install_gtk_backend.h. The backend makes the windows, and a window and its
// transport run on the backend's loop and report to it (client(),
// send_event(), display_lost()): so their sources include this header from
// below. The circle stays out of the headers: theirs declare GtkBackend
// ahead, and this one includes none of theirs.
#pragma once

#include <glib.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/backend.h"
#include "platform/gtk/gtk_page_data.h"

namespace talvion::platform::gtk {

class GtkBackend final : public Backend, public std::enable_shared_from_this<GtkBackend> {
 public:
  // `application_id`: the windows' class and application id (none: GTK's).
  explicit GtkBackend(std::string application_id = {})
      : application_id_(std::move(application_id)) {}
  ~GtkBackend() override;

  std::expected<std::unique_ptr<NativeWindow>, std::string> create_window(
      const NativeWindowSpec& spec) override;
  std::expected<void, std::string> run(BackendClient& client,
                                       std::move_only_function<void()> started) override;
  bool post(std::move_only_function<void()> task) override;
  bool is_loop_thread() const override;
  void quit() override;
  void end_process(int status) override;

  // Installs the watch of the signals by which the session asks the program
  // to end, before anything of start-up that takes time: a signal that comes
  // before the loop runs ends the application as soon as it does, before
  // its start-up step. Once, on the main thread.
  void watch_end_signals();

  // The platform side, while run() runs (loop thread only); null otherwise.
  BackendClient* client() const { return client_; }
  // Whether the display is gone: nothing may be asked of GTK's windows then.
  bool display_lost() const { return display_lost_.load(); }
  // Queues a window event to the platform (loop thread).
  void send_event(NativeWindowId id, WindowEvent event);

 private:
  static gboolean drain(gpointer self);
  // SIGTERM, SIGHUP or SIGINT: the application ends as when its windows close.
  static void on_end_signal();
  static void on_display_lost();
  void run_queued();

  const std::string application_id_;
  std::mutex queue_lock_;
  std::deque<std::move_only_function<void()>> queue_;
  bool drain_scheduled_ = false;
  bool accepting_ = true;
  std::atomic<std::thread::id> loop_thread_{};
  GMainLoop* main_loop_ = nullptr;

  BackendClient* client_ = nullptr;
  bool end_signalled_ = false;
  std::atomic<bool> display_lost_{false};
  std::string display_lost_text_;
  std::unique_ptr<PageData> page_data_;
};

}  // namespace talvion::platform::gtk
