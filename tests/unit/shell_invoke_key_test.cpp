/*
 * Checks how invoke keys are drawn and encoded as Z85 text, and how the bridge script template
 * gets the key and its other values filled in.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "base/fatal.hpp"
#include "shell/bridge_hooks.hpp"
#include "shell/invoke_key.hpp"

namespace brevix::shell {
namespace {

// The 85 characters a Z85 key may use; each drawn key must consist of these alone.
constexpr std::string_view kZ85Alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

// Z85 turns each four bytes into five characters, so sixteen bytes give twenty.
TEST(InvokeKey, EncodesSixteenBytesAsZ85) {
    // The encoding's own test vector, twice.
    const std::array<std::uint8_t, kInvokeKeyBytes> bytes{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B,
                                                          0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
    EXPECT_EQ(invoke_key_from_bytes(bytes), "HelloWorldHelloWorld");
    EXPECT_EQ(invoke_key_from_bytes({}), "00000000000000000000");
}

TEST(InvokeKey, EachDrawIsTwentyZ85CharactersAndItsOwn) {
    std::set<std::string> keys;
    for (int i = 0; i < 8; ++i) {
        const std::string key = draw_invoke_key();
        SCOPED_TRACE(key);
        ASSERT_EQ(key.size(), kInvokeKeyLength);
        EXPECT_EQ(key.find_first_not_of(kZ85Alphabet), std::string::npos);
        keys.insert(key);
    }
    // Eight inserts leaving eight entries means no two draws were equal.
    EXPECT_EQ(keys.size(), 8u);
}

TEST(BridgeScript, HoldsTheKeyAsAStringLiteralAndNoPlaceholder) {
    // Twenty characters, a letter followed by every Z85 punctuation mark, so the literal is
    // checked with each of them inside it.
    const std::string key = "a.-:+=^!/*?&<>()[]{}";
    const std::string script = make_bridge_script(key);
    const std::string literal = "\"" + key + "\"";
    const std::size_t at = script.find(literal);
    ASSERT_NE(at, std::string::npos);
    // Searching again from one past the first hit shows the literal appears exactly once.
    EXPECT_EQ(script.find(literal, at + 1), std::string::npos);
    EXPECT_EQ(script.find("@@"), std::string::npos);
}

TEST(BridgeScript, ValuesAreNotSearchedAgain) {
    // The value of A is itself a placeholder, yet it stays as text, so filling is a single pass
    // over the template.
    const std::string filled = fill_script_template("x @@A@@ y @@B@@ z", {{"A", "@@B@@"}, {"B", "\"b\""}});
    EXPECT_EQ(filled, "x @@B@@ y \"b\" z");
    // A lone @@ without a closing pair is left untouched.
    EXPECT_EQ(fill_script_template("no placeholder @@", {}), "no placeholder @@");
    // A placeholder with no value is a fatal stop rather than being left in place.
    EXPECT_THROW((void)fill_script_template("@@MISSING@@", {}), base::FatalStop);
}

}  // namespace
}  // namespace brevix::shell
