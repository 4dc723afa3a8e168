/*
 * Tests the toast document builder and the toast app-id check. The helper `doc` feeds a
 * notification with only a title, a body and a sound through `build_toast_document` and keeps the
 * XML text. The tests cover escaping of the XML special characters, the template chosen by the
 * system's major version, and the exact sound-name table, where any unknown name gives a silent
 * audio element. They also check the fallback app id, and that an executable inside a
 * `target/release` or `target/debug` folder gets no app id.
 */
#include "bridge/notification_toast.h"

#include <gtest/gtest.h>

#include <string>

namespace talvion::bridge {
namespace {

// The first and fourth members of the notification stay unset. The default major version of 10
// selects the ToastGeneric template.
std::string doc(std::string title, std::string body, std::optional<std::string> sound,
                unsigned major = 10) {
  return build_toast_document(
             {std::nullopt, std::move(title), std::move(body), std::nullopt, std::move(sound)},
             major)
      .xml;
}

TEST(ToastDocument, WholeDocumentWithEscapedTitleAndBody) {
  // The title goes to text 1 and the body to text 3, with text 2 left empty. Each of & < > ' " is
  // replaced by its entity, and a missing sound yields the silent audio element.
  EXPECT_EQ(doc(R"(a&b<c>d'e"f)", R"(<&>'")", std::nullopt),
            R"(<toast duration="short"><visual><binding template="ToastGeneric">)"
            R"(<text id="1">a&amp;b&lt;c&gt;d&apos;e&quot;f</text><text id="2"></text>)"
            R"(<text id="3">&lt;&amp;&gt;&apos;&quot;</text></binding></visual>)"
            R"(<audio silent="true"/></toast>)");
  // Other characters, multi-byte text included, pass unchanged.
  EXPECT_NE(doc("Grüße; 100% #1", "", std::nullopt).find(R"(<text id="1">Grüße; 100% #1</text>)"),
            std::string::npos);
}

TEST(ToastDocument, TemplateFollowsSystemMajorVersion) {
  // The switch lies between 6 and 7: version 7 and above gets ToastGeneric, and 6 and below gets
  // ToastText04.
  for (auto [major, tmpl] : {std::pair{10u, "ToastGeneric"},
                             {7u, "ToastGeneric"},
                             {6u, "ToastText04"},
                             {5u, "ToastText04"}}) {
    EXPECT_NE(doc("t", "b", std::nullopt, major).find(std::string("template=\"") + tmpl + "\""),
              std::string::npos)
        << major;
  }
}

TEST(ToastDocument, SoundTable) {
  const std::string tail = "</visual>";
  auto audio = [&](std::optional<std::string> sound) {
    std::string xml = doc("t", "b", std::move(sound));
    // Cuts out whatever lies between `</visual>` and `</toast>`, which is where the audio element
    // goes.
    auto at = xml.find(tail) + tail.size();
    return xml.substr(at, xml.size() - at - std::string("</toast>").size());
  };
  // "Default" writes no audio element at all, so the system default sound plays. Unknown names are
  // muted instead.
  EXPECT_EQ(audio("Default"), "");
  for (std::string name : {"IM", "Mail", "Reminder", "SMS"}) {
    EXPECT_EQ(audio(name), "<audio src=\"ms-winsoundevent:Notification." + name + "\"/>");
  }
  // The bare stem and the suffixes 2 to 10 map into the Looping group. The suffixes 1, 0 and 11
  // fall outside the table.
  for (std::string stem : {"Alarm", "Call"}) {
    for (std::string suffix : {"", "2", "3", "4", "5", "6", "7", "8", "9", "10"}) {
      EXPECT_EQ(audio(stem + suffix),
                "<audio src=\"ms-winsoundevent:Notification.Looping." + stem + suffix + "\"/>");
    }
  }
  // Matching is exact and case-sensitive, so a trailing space or a lower-case name is rejected. An
  // empty string and a missing sound both give silence.
  for (std::optional<std::string> other : {std::optional<std::string>{},
                                           std::optional<std::string>{"alarm"},
                                           {"default"},
                                           {"Alarm1"},
                                           {"Alarm11"},
                                           {"Call0"},
                                           {"im"},
                                           {""},
                                           {"Mail "}}) {
    EXPECT_EQ(audio(other), R"(<audio silent="true"/>)") << other.value_or("(none)");
  }
}

TEST(ToastDocument, AppIdFallsBackWhenNoneIsSet) {
  NativeNotification n{std::nullopt, "t", "", std::nullopt, std::nullopt};
  EXPECT_EQ(build_toast_document(n, 10).app_id, FALLBACK_TOAST_APP_ID);
  n.app_id = "example.talvion.desktop";
  EXPECT_EQ(build_toast_document(n, 10).app_id, "example.talvion.desktop");
}

TEST(ToastAppId, DevelopmentBuildFoldersGetNoId) {
  struct Case {
    const char* path;
    char sep;
    bool has_id;
  };
  // The id is dropped only when the executable's parent folder is exactly `release` or `debug` and
  // its grandparent is exactly `target`, split on `sep`. A Windows path split on '/' never
  // matches. In `/target/release`, `release` itself is the final component, so it is not treated
  // as the parent folder.
  for (const Case& c : {
           Case{"/home/u/proj/target/release/talvion", '/', false},
           Case{"/home/u/proj/target/debug/talvion", '/', false},
           Case{R"(C:\proj\target\release\talvion.exe)", '\\', false},
           Case{R"(C:\proj\target\debug\talvion.exe)", '\\', false},
           Case{"/opt/talvion/talvion", '/', true},
           Case{"/home/u/proj/target/Release/talvion", '/', true},
           Case{"/home/u/proj/mytarget/release/talvion", '/', true},
           Case{"/home/u/proj/target/release/bin/talvion", '/', true},
           Case{"/home/u/proj/target/releases/talvion", '/', true},
           Case{R"(C:\proj\target\release\talvion.exe)", '/', true},
           Case{"/target/release", '/', true},
       }) {
    auto id = toast_app_id("example.talvion.desktop", c.path, c.sep);
    EXPECT_EQ(id.has_value(), c.has_id) << c.path;
    EXPECT_EQ(id.value_or(""), c.has_id ? "example.talvion.desktop" : "");
  }
}

}  // namespace
}  // namespace talvion::bridge
