#pragma once

#include <string>
#include <string_view>

// The last element of `image` read as a slash-separated path, on bytes: "." for an empty text,
// trailing slashes dropped, "/" when only slashes remain. Query strings, fragments and percent
// escapes are not treated specially: "http://host/a/b.jpg?size=2" gives "b.jpg?size=2". A
// password of the URL's user information that lands in it is shown as "***", as the log line
// shows it: "http://u:pw@host/" gives "u:***@host"; path text that equals the password stays.
std::string baseName(std::string_view image);
