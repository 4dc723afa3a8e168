#include "platform/gtk/gtk_backend.h"

#include <gtk/gtk.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/try.h"
#include "platform/gtk/end_watch.h"
#include "platform/gtk/gtk_display.h"
#include "platform/gtk/gtk_dmabuf.h"
#include "platform/gtk/gtk_window.h"
#include "platform/gtk/install_gtk_backend.h"

namespace talvion::platform::gtk {

namespace {

// Why GTK found no display: the display it was told to use, or that none
// was named.
std::string no_display_text() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0')) {
    return "cannot open a display for the windows: neither DISPLAY nor WAYLAND_DISPLAY is set";
  }
  std::string text = "cannot open a display for the windows (";
  if (x11 != nullptr && *x11 != '\0') text += std::string("DISPLAY ") + x11;
  if (wayland != nullptr && *wayland != '\0') {
    if (text.back() != '(') text += ", ";
    text += std::string("WAYLAND_DISPLAY ") + wayland;
  }
  return text + ")";
}

// The signals by which a session, a service manager or a terminal asks the
// program to end.
constexpr std::array<int, 3> END_SIGNALS = {SIGTERM, SIGHUP, SIGINT};

// GLib's shared connection to the session bus, which GTK, WebKit and
// JavaScriptCore take for calls of their own (the file transfer portal, the
// power and memory monitors), raises SIGTERM when the bus goes: the shell
// would end with the session bus. Taken first, it is told not to, and kept
// for the whole run, so that no later user makes a new one that would.
void keep_running_when_the_bus_goes() {
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      +[](GObject*, GAsyncResult* result, gpointer) {
        GDBusConnection* connection = g_bus_get_finish(result, nullptr);
        if (connection != nullptr) g_dbus_connection_set_exit_on_close(connection, FALSE);
      },
      nullptr);
}

// The backend whose loop runs, for the end watch's requests.
GtkBackend* running_backend = nullptr;

}  // namespace

void GtkBackend::watch_end_signals() {
  // The signal handlers only note the signal for the end watch's thread,
  // which hands it to the loop: the ending runs on the loop, ahead of its
  // other work, so that a signal caught before the loop ran is seen before
  // the start-up step. Should the loop be blocked, the watch ends the
  // process once the bound is over.
  running_backend = this;
  start_end_watch(END_SIGNALS.data(), static_cast<int>(END_SIGNALS.size()),
                  &GtkBackend::on_end_signal);
}

GtkBackend::~GtkBackend() {
  if (main_loop_ != nullptr) g_main_loop_unref(main_loop_);
}

std::expected<std::unique_ptr<NativeWindow>, std::string> GtkBackend::create_window(
    const NativeWindowSpec& spec) {
  if (page_data_ == nullptr) return std::unexpected(std::string("the event loop is not running"));
  WebKitWebContext* context = page_data_->context_for(spec.data_folder);
  return std::unique_ptr<NativeWindow>(
      TRY(GtkNativeWindow::build(shared_from_this(), spec, context)));
}

std::expected<void, std::string> GtkBackend::run(BackendClient& client,
                                                 std::move_only_function<void()> started) {
  // Before the display opens: GDK takes the windows' Wayland application id
  // and X11 instance name from it.
  if (!application_id_.empty()) g_set_prgname(application_id_.c_str());
  watch_display_end_from_start();
  keep_running_when_the_bus_goes();
  if (!gtk_init_check(nullptr, nullptr)) {
    std::deque<std::move_only_function<void()>> dropped;
    {
      std::lock_guard guard(queue_lock_);
      accepting_ = false;
      dropped.swap(queue_);
    }
    // The requests queued so far fail their waiters as they go.
    return std::unexpected(no_display_text());
  }
  {
    std::lock_guard guard(queue_lock_);
    loop_thread_.store(std::this_thread::get_id());
    if (main_loop_ == nullptr) main_loop_ = g_main_loop_new(nullptr, FALSE);
    // The start-up step runs first, once the loop is running, unless the
    // session asked the program to end before: then the ending runs alone.
    queue_.push_front([this, started = std::move(started)]() mutable {
      if (!end_signalled_) started();
    });
    if (!drain_scheduled_) {
      drain_scheduled_ = true;
      g_idle_add_full(G_PRIORITY_DEFAULT, &GtkBackend::drain, this, nullptr);
    }
  }
  // GTK's start-up set the class from the program name, capitalised; each
  // window takes it when it is made.
  if (!application_id_.empty()) gdk_set_program_class(application_id_.c_str());
  client_ = &client;
  page_data_ = std::make_unique<PageData>([this] { return client_; });
  GdkDisplay* display = gdk_display_get_default();
  display_lost_text_ = display_lost_text(display);
  running_backend = this;
  watch_display_loss(display, &GtkBackend::on_display_lost);
  g_main_loop_run(main_loop_);
  client_ = nullptr;

  std::deque<std::move_only_function<void()>> dropped;
  {
    std::lock_guard guard(queue_lock_);
    accepting_ = false;
    dropped.swap(queue_);
  }
  // Dropped requests fail their waiters (their promises break) here.
  return {};
}

void GtkBackend::on_end_signal() {
  GtkBackend* self = running_backend;
  if (self == nullptr) return;
  self->end_signalled_ = true;
  if (self->client_ != nullptr) self->client_->end_requested();
}

void GtkBackend::on_display_lost() {
  GtkBackend* self = running_backend;
  if (self == nullptr || self->display_lost_.exchange(true)) return;
  // Where the exit steps cannot finish, the end watch ends the process.
  arm_display_bound();
  if (self->client_ != nullptr) return self->client_->display_lost(self->display_lost_text_);
  std::fprintf(stderr, "%s\n", self->display_lost_text_.c_str());
  self->end_process(DISPLAY_LOST_EXIT_CODE);
}

gboolean GtkBackend::drain(gpointer self) {
  static_cast<GtkBackend*>(self)->run_queued();
  return G_SOURCE_REMOVE;
}

void GtkBackend::run_queued() {
  std::deque<std::move_only_function<void()>> batch;
  {
    std::lock_guard guard(queue_lock_);
    batch.swap(queue_);
    drain_scheduled_ = false;
  }
  for (auto& task : batch) task();
}

bool GtkBackend::post(std::move_only_function<void()> task) {
  std::lock_guard guard(queue_lock_);
  if (!accepting_) return false;
  queue_.push_back(std::move(task));
  if (!drain_scheduled_) {
    drain_scheduled_ = true;
    // The default main context, which only the loop thread iterates.
    g_idle_add_full(G_PRIORITY_DEFAULT, &GtkBackend::drain, this, nullptr);
  }
  return true;
}

bool GtkBackend::is_loop_thread() const {
  return std::this_thread::get_id() == loop_thread_.load();
}

void GtkBackend::quit() {
  // Queued behind the requests so far, which run first.
  post([this] {
    if (main_loop_ != nullptr) g_main_loop_quit(main_loop_);
  });
}

void GtkBackend::end_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

void GtkBackend::send_event(NativeWindowId id, WindowEvent event) {
  post([this, id, event = std::move(event)]() mutable {
    if (client_ != nullptr) client_->window_event(id, std::move(event));
  });
}

}  // namespace talvion::platform::gtk

namespace talvion::platform {

std::vector<std::string> install_gtk_backend(std::string_view application_id) {
  // First thing in the process: before any other thread starts and before
  // WebKit reads the switch, in this process and in the ones it launches.
  std::vector<std::string> own_variables;
  if (gtk::disable_dmabuf_renderer_without_render_node()) {
    own_variables.emplace_back(gtk::DMABUF_RENDERER_SWITCH);
  }
  auto backend = std::make_shared<gtk::GtkBackend>(std::string(application_id));
  backend->watch_end_signals();
  install_backend(std::move(backend));
  return own_variables;
}

}  // namespace talvion::platform
