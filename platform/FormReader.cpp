/*
 * Builds a window's components from a JSON form. Open parses and checks the form and keeps it in
 * form_; Read then makes each component through the factory registered for its class, so the
 * classes must be registered first. Read goes over the components twice: one pass creates them and
 * sets their properties, the other, after bind, ends their loading. Any mismatch between form and
 * code throws through Broken.
 */
#include "platform/FormReader.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaProperty>
#include <QWidget>

#include "platform/Component.h"
#include "platform/Exception.h"

namespace {
constexpr const char* kHelpContext = "HelpContext";

[[noreturn]] void Broken(const QString& what) {
    throw Exception(QStringLiteral("フォームが不正です: %1").arg(what));
}
}  // namespace

void TFormReader::Register(const QString& className, Factory factory) {
    factories_[className] = std::move(factory);
}

void TFormReader::Read(const QString& resource, QWidget* container,
                       const std::function<void()>& bind) {
    Open(resource);
    Read(container, bind);
}

void TFormReader::Open(const QString& resource) {
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly)) Broken(resource);
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    // Bad JSON, or a root that is no object, gives an empty object here, so the check for
    // components catches it too.
    form_ = doc.object();
    if (form_.value("components").toArray().isEmpty()) Broken(resource);
}

void TFormReader::Read(QWidget* container, const std::function<void()>& bind) {
    const QJsonArray components = form_.value("components").toArray();

    for (const QJsonValue& value : components) {
        const QJsonObject stored = value.toObject();
        const QString className = stored.value("class").toString();
        const auto factory = factories_.find(className);
        if (factory == factories_.end()) Broken(className);
        QObject* object = factory->second(container, stored);
        // Named before SetProperties, whose error messages quote the name.
        object->setObjectName(stored.value("name").toString());
        if (TComponentBase* c = TComponentBase::Of(object)) c->BeginLoading();
        // Kept in form order, for Find and for the Loaded pass below.
        read_.push_back(object);
        SetProperties(object, stored);
        // A control stored with a place but no size sizes itself to its contents.
        if (auto* widget = qobject_cast<QWidget*>(object);
            widget && stored.value("geometry").toArray().size() == 2)
            widget->adjustSize();
    }
    // By now every component exists with its properties set, so bind can reach any of them through
    // Find.
    if (bind) bind();
    for (QObject* object : read_)
        if (TComponentBase* c = TComponentBase::Of(object); c && c->IsLoading()) c->Loaded();
}

void TFormReader::SetProperties(QObject* object, const QJsonObject& stored) {
    if (auto* widget = qobject_cast<QWidget*>(object)) {
        const QJsonArray g = stored.value("geometry").toArray();
        // Four numbers are x, y, width and height; two are a position only.
        if (g.size() == 4)
            widget->setGeometry(g[0].toInt(), g[1].toInt(), g[2].toInt(), g[3].toInt());
        if (g.size() == 2) widget->move(g[0].toInt(), g[1].toInt());
        if (stored.contains("font")) {
            const QJsonObject f = stored.value("font").toObject();
            // Starting from the widget's present font keeps what the form doesn't store, such as
            // weight.
            QFont font = widget->font();
            font.setFamilies(f.value("family").toString().split(','));
            font.setPixelSize(f.value("pixelSize").toInt(12));
            widget->setFont(font);
        }
        if (stored.contains("hint")) widget->setToolTip(stored.value("hint").toString());
    }
    if (stored.contains("helpContext"))
        object->setProperty(kHelpContext, stored.value("helpContext").toInt());

    const QJsonObject properties = stored.value("properties").toObject();
    // QJsonObject iterates in key order, not in the order of the file, so no setter may count on
    // another having run first.
    for (auto it = properties.begin(); it != properties.end(); ++it) {
        const QByteArray name = it.key().toLatin1();
        const int index = object->metaObject()->indexOfProperty(name.constData());
        // Only declared properties are found. QObject::setProperty would quietly make a dynamic
        // property out of a misspelled name.
        if (index < 0) Broken(object->objectName() + "." + it.key());
        const QMetaProperty property = object->metaObject()->property(index);
        if (!property.write(object, it.value().toVariant()))
            Broken(object->objectName() + "." + it.key());
    }
}

QObject* TFormReader::Find(const QString& name) const {
    for (QObject* object : read_)
        if (object->objectName() == name) return object;
    return nullptr;
}

int HelpContextOf(const QObject* object) { return object->property(kHelpContext).toInt(); }
