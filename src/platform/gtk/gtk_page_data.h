// Page data shared by page views: one WebKitWebContext with one website data
// manager per data folder (in this application, one: the application
// identifier under the XDG data home, its cache under the XDG cache home,
// cookies kept in SQLite there), and the application's own content served
// on the custom scheme LOCAL_CONTENT_SCHEME, registered as secure.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <string>

#include "platform/backend.h"
#include "platform/gtk/gtk_object.h"

namespace talvion::platform::gtk {

class PageData {
 public:
  // `client` answers local content requests; it may give null once the
  // loop has ended.
  explicit PageData(std::function<BackendClient*()> client);
  PageData(const PageData&) = delete;
  PageData& operator=(const PageData&) = delete;

  // The context of `data_folder` (an empty folder: one kept in memory only),
  // made on first use.
  WebKitWebContext* context_for(const std::string& data_folder);

 private:
  static void serve(WebKitURISchemeRequest* request, gpointer self);

  std::function<BackendClient*()> client_;
  std::map<std::string, GRef<WebKitWebContext>> contexts_;
};

// The cache folder beside a data folder: the same last component under the
// XDG cache home ($XDG_CACHE_HOME when absolute, else $HOME/.cache); empty
// when neither names a folder.
std::string cache_folder_for(const std::string& data_folder);

}  // namespace talvion::platform::gtk
