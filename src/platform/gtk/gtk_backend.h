// The GTK backend: the event loop on the GTK main loop, requests from other
// threads queued to it through g_idle_add, and the page data shared by the
// page views. Internal to src/platform/gtk.
#pragma once

#include <glib.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/backend.h"
#include "platform/gtk/gtk_page_data.h"

namespace talvion::platform::gtk {

class GtkBackend final : public Backend, public std::enable_shared_from_this<GtkBackend> {
 public:
  GtkBackend() = default;
  ~GtkBackend() override;

  std::expected<std::unique_ptr<NativeWindow>, std::string> create_window(
      const NativeWindowSpec& spec) override;
  std::expected<void, std::string> run(BackendClient& client,
                                       std::move_only_function<void()> started) override;
  bool post(std::move_only_function<void()> task) override;
  bool is_loop_thread() const override;
  void quit() override;
  void end_process(int status) override;

  // The platform side, while run() runs (loop thread only); null otherwise.
  BackendClient* client() const { return client_; }
  // Queues a window event to the platform (loop thread).
  void send_event(NativeWindowId id, WindowEvent event);

 private:
  static gboolean drain(gpointer self);
  // SIGTERM, SIGHUP or SIGINT: the application ends as when its windows close.
  static gboolean on_end_signal(gpointer self);
  void run_queued();

  std::mutex queue_lock_;
  std::deque<std::move_only_function<void()>> queue_;
  bool drain_scheduled_ = false;
  bool accepting_ = true;
  std::atomic<std::thread::id> loop_thread_{};
  GMainLoop* main_loop_ = nullptr;

  BackendClient* client_ = nullptr;
  std::unique_ptr<PageData> page_data_;
};

}  // namespace talvion::platform::gtk
