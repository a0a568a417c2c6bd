#pragma once
// Small text and file helpers shared by the upload client's parts.
#include <optional>
#include <string>
#include <string_view>

#include "platform/Value.h"

namespace orva::urlsupport {

// Blanks and line ends (ASCII and the Unicode spaces) removed from both ends.
[[nodiscard]] std::string trimWhitespaceAndNewlines(const std::string& text);
[[nodiscard]] std::string lowercase(std::string text);
[[nodiscard]] bool equalsIgnoringCase(const std::string& a, const std::string& b);
[[nodiscard]] bool containsIgnoringCase(const std::string& haystack, const std::string& needle);

[[nodiscard]] inline std::string_view textView(const Data& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
// Whether the bytes are valid UTF-8, and whether they contain the ASCII needle
// without regard to case; neither copies the bytes (answers may be large).
[[nodiscard]] bool isValidUtf8(const Data& bytes);
[[nodiscard]] bool containsIgnoringCase(const Data& bytes, const std::string& needle);
// The bytes as UTF-8 text, or nothing when they are not valid UTF-8.
[[nodiscard]] std::optional<std::string> utf8Text(const Data& bytes);
// The bytes as UTF-8 text with every invalid sequence replaced by U+FFFD.
[[nodiscard]] std::string utf8TextLossy(const Data& bytes);
[[nodiscard]] inline Data dataFromString(const std::string& text) { return Data(text.begin(), text.end()); }

// A value's text for logs: strings as they are, others in their description form.
[[nodiscard]] std::string describe(const Value& value);

// Field names whose values are secrets: passwords and the codes that stand in for them.
[[nodiscard]] bool isSecretFieldName(const std::string& name);
// The value's description for a log line, secrets (at any depth) shown as "********".
[[nodiscard]] std::string maskedDescription(const Value& value);
// The text with the values of secret fields masked where they stand as form
// parts (name="password" ... delimiter), query parameters (password=...) or
// XML elements (<password>...</password>).
[[nodiscard]] std::string maskSecrets(std::string text);

// Debugging copies of request bodies, answers and XML documents, written only
// while debug copies are switched on (the upload client's verbose mode). They
// hold photographs, so each kind keeps one file, replaced by the next; they go
// only into the private temporary folder (mode 0700), each file mode 0600, with
// secrets masked. Failure is ignored.
void setDebugCopiesEnabled(bool enabled);
void writeDebugCopy(const std::string& fileName, std::string_view bytes);

} // namespace orva::urlsupport
