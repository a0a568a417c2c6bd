#pragma once
// One row of the prefix lookup editor: a file-name prefix and the value it maps to.
// The rows are kept in the preferences as two arrays of the same length,
// "prefLookupClass1.myKeys" and "prefLookupClass1.myValues".
#include <string>
#include <vector>

#include "platform/Value.h"

namespace orva {

class LookUpClass1 final : public Object {
public:
    // The texts a new row shows in the editor.
    LookUpClass1() = default;
    LookUpClass1(std::string key, std::string value) : myKey_(std::move(key)), myValue_(std::move(value)) {}

    [[nodiscard]] const std::string& myKey() const { return myKey_; }
    void setMyKey(std::string key) { myKey_ = std::move(key); }
    [[nodiscard]] const std::string& myValue() const { return myValue_; }
    void setMyValue(std::string value) { myValue_ = std::move(value); }
    [[nodiscard]] std::string description() const override;

    // The rows stored in the preferences (pairs up to the shorter array).
    [[nodiscard]] static std::vector<LookUpClass1> rowsFromDefaults();
    // Stores the rows as the two arrays.
    static void storeRows(const std::vector<LookUpClass1>& rows);

private:
    std::string myKey_ = "newKey";
    std::string myValue_ = "newValue";
};

} // namespace orva
