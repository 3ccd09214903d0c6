#pragma once
// A fresh folder for one settings file, read and written as bytes, and a count of the
// settings file's replacements (each commit of a write is one rename into place).

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "platform/profile/Profile.h"

class IniFolderTest : public testing::Test {
protected:
    QString Path() const { return dir_.filePath("zolvane.Ini"); }

    void Put(const QByteArray& bytes) const {
        QFile file(Path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QByteArray Get() const {
        QFile file(Path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir dir_;
};

// Counts the commits while it lives; the hook in place before comes back after it.
class CountCommits : public TProfileCommitHook {
public:
    CountCommits() { previous_ = SetProfileCommitHook(this); }
    ~CountCommits() override { SetProfileCommitHook(previous_); }
    CountCommits(const CountCommits&) = delete;
    CountCommits& operator=(const CountCommits&) = delete;
    void Committing(const char*) override { ++count; }
    int count = 0;

private:
    TProfileCommitHook* previous_;
};
