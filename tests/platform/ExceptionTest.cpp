// The program's errors carry their Japanese message for the user, and the same text, in
// UTF-8, to whoever catches them as a standard exception.
#include <gtest/gtest.h>

#include <string>

#include "platform/Exception.h"

namespace {

TEST(Exception, MessageSurvivesAsItStandsThroughEveryCatch) {
    const QString message = QString::fromUtf8("タイマーを取得できません");
    try {
        throw EOutOfResources(message);
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "タイマーを取得できません");
        const auto* ours = dynamic_cast<const Exception*>(&e);
        ASSERT_NE(ours, nullptr);
        EXPECT_EQ(ours->Message(), message);
    }
    // A copy owns its text: what() of the copy outlives the original.
    std::string copied;
    {
        Exception original(QString::fromUtf8("%1 に書き込めません").arg("/tmp/zolvane.Ini"));
        const Exception copy = original;
        original = Exception(QStringLiteral("other"));
        copied = copy.what();
    }
    EXPECT_EQ(copied, "/tmp/zolvane.Ini に書き込めません");
}

}  // namespace
