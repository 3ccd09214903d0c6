#pragma once
// Reads a window's stored form: a JSON resource listing the window's components in order,
// each with its class, name and the stored properties that differ from their defaults.
// Every component is created, marked as loading, given its properties by name (published
// properties are Q_PROPERTYs) and, once the whole form has been read, its Loaded hook runs,
// in the order of the form.
//
//   { "components": [ { "class": "TTriStateLamp", "name": "TriStateLamp1",
//                       "geometry": [0, 0, 320, 80], "font": {"family": "...", "pixelSize": 80},
//                       "hint": "...", "helpContext": 80001, "properties": { "Caption": "..." } },
//                     ... ] }
//
// "geometry", "font", "hint" (the tool tip) and "helpContext" apply to visual controls; any
// other key of a component is handed to the class's own reader (status bar panels, menus).

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <vector>

class QWidget;

class TFormReader {
public:
    // Makes a component of a class; 'parent' is the widget visual controls go on and the
    // owner of the others. Returns the new object (the reader names it).
    using Factory = std::function<QObject*(QWidget* parent, const QJsonObject& stored)>;

    void Register(const QString& className, Factory factory);
    // Reads the form from 'resource' (a path such as ":/forms/Unit1.json"). Throws Exception
    // on a form that names an unknown class or property: the form and the code must agree.
    // 'bind' runs after the properties and before the Loaded hooks: event bindings belong to
    // the stored form too.
    void Read(const QString& resource, QWidget* container, const std::function<void()>& bind = {});
    // The same in two steps: Open reads and checks the form, so that the window can take its
    // own stored settings (its font above all) before Read makes the components, which are
    // then laid out once, in the font they inherit.
    void Open(const QString& resource);
    void Read(QWidget* container, const std::function<void()>& bind = {});

    // The form's own stored settings (everything beside "components").
    const QJsonObject& Form() const { return form_; }
    QObject* Find(const QString& name) const;
    template <typename T>
    T* Get(const QString& name) const {
        return qobject_cast<T*>(Find(name));
    }

private:
    void SetProperties(QObject* object, const QJsonObject& stored);
    std::map<QString, Factory> factories_;
    std::vector<QObject*> read_;
    QJsonObject form_;
};

// The help context number a control carries (0 when none).
int HelpContextOf(const QObject* object);
