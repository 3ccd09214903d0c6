/*
 * Writes small JSON forms into a scratch folder, has TFormReader build them into a container
 * widget, and checks the order in which components are made, given their properties, bound and
 * told they are loaded. Factories have to be registered before Read, because a class without one
 * makes it throw. The probes append their names to a log owned by the fixture, so the order of the
 * Loaded calls can be compared once Read has returned.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QTemporaryDir>
#include <QWidget>
#include <vector>

#include "platform/Component.h"
#include "platform/Exception.h"
#include "platform/FormReader.h"

namespace {

// A component that records what it saw: whether it was loading while its stored property
// was set, and when its Loaded hook ran.
class Probe : public TComponent {
    Q_OBJECT
    Q_PROPERTY(int Value READ Value WRITE SetValue)
public:
    using TComponent::TComponent;
    int Value() const { return value_; }
    void SetValue(int v) {
        value_ = v;
        // Sampled here because the setter runs inside Read; by the time a test can look, loading
        // has ended.
        loadingWhenSet_ = IsLoading();
    }
    void Loaded() override {
        TComponent::Loaded();
        log->push_back(Name());
    }
    bool loadingWhenSet_ = false;
    std::vector<QString>* log = nullptr;

private:
    int value_ = 0;
};

class FormReaderTest : public testing::Test {
protected:
    QString Write(const QByteArray& json) {
        const QString path = dir_.filePath("form.json");
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(json);
        return path;
    }
    void Register() {
        // The factory keeps a pointer to the fixture and gives each probe the address of log_, so
        // neither may be used after the fixture is gone.
        reader_.Register("TProbe", [this](QWidget* parent, const QJsonObject&) {
            auto* p = new Probe(parent);
            p->log = &log_;
            return p;
        });
        reader_.Register("TLabel",
                         [](QWidget* parent, const QJsonObject&) { return new QLabel(parent); });
    }
    QTemporaryDir dir_;
    QWidget container_;
    TFormReader reader_;
    std::vector<QString> log_;
};

TEST_F(FormReaderTest, PropertiesAreSetWhileLoadingAndLoadedRunsAfterTheBindings) {
    Register();
    const QString form = Write(R"({"components": [
        {"class": "TProbe", "name": "B", "properties": {"Value": 7}},
        {"class": "TLabel", "name": "L", "geometry": [3, 4], "hint": "h", "helpContext": 80001,
         "properties": {"text": "Min"}},
        {"class": "TProbe", "name": "A"}]})");
    // Starts as false, so a callback that is not called at all fails the test too.
    bool boundBeforeLoaded = false;
    reader_.Read(form, &container_, [&] { boundBeforeLoaded = log_.empty(); });

    auto* b = reader_.Get<Probe>("B");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Value(), 7);
    EXPECT_TRUE(b->loadingWhenSet_);
    EXPECT_FALSE(b->IsLoading());
    EXPECT_TRUE(boundBeforeLoaded);
    EXPECT_EQ(log_, (std::vector<QString>{"B", "A"}));  // in the form's order

    auto* label = reader_.Get<QLabel>("L");
    EXPECT_EQ(label->pos(), QPoint(3, 4));
    EXPECT_EQ(label->size(), label->sizeHint());  // a place without a size fits its text
    EXPECT_EQ(label->toolTip(), "h");
    EXPECT_EQ(HelpContextOf(label), 80001);
}

TEST_F(FormReaderTest, FormAndCodeMustAgree) {
    Register();
    for (const char* json :
         {R"({"components": [{"class": "TNoSuch", "name": "X"}]})",
          R"({"components": [{"class": "TProbe", "name": "X", "properties": {"Valu": 1}}]})",
          R"({"components": []})", "not json"}) {
        // A new reader and container for each form, so nothing left by one failed Read can affect
        // the next.
        TFormReader reader;
        reader.Register("TProbe", [](QWidget* p, const QJsonObject&) { return new Probe(p); });
        QWidget container;
        EXPECT_THROW(reader.Read(Write(json), &container), Exception) << json;
    }
}

}  // namespace

#include "FormReaderTest.moc"
