#pragma once
// Small text and file helpers shared by the upload client's parts.
#include <optional>
#include <string>

#include "platform/Value.h"

namespace orva::urlsupport {

// Blanks and line ends (ASCII and the Unicode spaces) removed from both ends.
[[nodiscard]] std::string trimWhitespaceAndNewlines(const std::string& text);
[[nodiscard]] std::string lowercase(std::string text);
[[nodiscard]] bool equalsIgnoringCase(const std::string& a, const std::string& b);
[[nodiscard]] bool containsIgnoringCase(const std::string& haystack, const std::string& needle);

// The bytes as UTF-8 text, or nothing when they are not valid UTF-8.
[[nodiscard]] std::optional<std::string> utf8Text(const Data& bytes);
// The bytes as UTF-8 text with every invalid sequence replaced by U+FFFD.
[[nodiscard]] std::string utf8TextLossy(const Data& bytes);
[[nodiscard]] inline Data dataFromString(const std::string& text) { return Data(text.begin(), text.end()); }

// A value's text for logs: strings as they are, others in their description form.
[[nodiscard]] std::string describe(const Value& value);

// Debugging copies of request bodies, answers and XML documents. They hold account
// names and passwords, so they go only into the private temporary folder (mode 0700),
// each file mode 0600. Failure is ignored.
void writeDebugCopy(const std::string& fileName, const std::string& bytes);

} // namespace orva::urlsupport
