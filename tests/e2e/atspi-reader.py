#!/usr/bin/python3
# What a screen reader finds of the running program, read through at-spi2 with pyatspi: the
# accessible tree, then a countdown driven through the accessible interfaces (the time entry's
# value set, the buttons pressed) while the display's events are recorded. Prints one JSON
# object; the test judges it. Every wait has a bound.
#
#   atspi-reader.py --wait-for-bus   prints "ready" once the accessibility bus is there
#   atspi-reader.py APP_NAME
#
# Run with the session bus of the at-spi bus launcher in DBUS_SESSION_BUS_ADDRESS.

import json
import sys
import time

from gi.repository import Gio, GLib

if sys.argv[1] == "--wait-for-bus":
    loop = GLib.MainLoop()
    appeared = []

    def seen(*_):
        appeared.append(True)
        loop.quit()

    watch = Gio.bus_watch_name(Gio.BusType.SESSION, "org.a11y.Bus",
                               Gio.BusNameWatcherFlags.NONE, seen, None)
    GLib.timeout_add_seconds(10, loop.quit)
    loop.run()
    Gio.bus_unwatch_name(watch)
    print("ready" if appeared else "no accessibility bus")
    sys.exit(0)

import pyatspi  # noqa: E402 (connects to the accessibility bus)

APP = sys.argv[1]
result = {"tree": [], "events": [], "steps": []}


def node(acc):
    acc.clear_cache()
    entry = {
        "role": acc.getRoleName(),
        "name": acc.name,
        "description": acc.description,
        "showing": acc.getState().contains(pyatspi.STATE_SHOWING),
    }
    if "Value" in acc.get_interfaces():
        value = acc.queryValue()
        entry["value"] = [value.currentValue, value.minimumValue, value.maximumValue]
    return entry


def walk(acc, visit):
    visit(acc)
    for child in acc:
        if child is not None:
            walk(child, visit)


def find_app():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name.lower() == APP.lower():
            return app
    return None


def run_loop(seconds, done=lambda: False):
    """Dispatches events until done() holds or the time is up."""
    deadline = time.monotonic() + seconds

    def check():
        if done() or time.monotonic() > deadline:
            pyatspi.Registry.stop()
            return False
        return True

    GLib.timeout_add(20, check)
    pyatspi.Registry.start()


def on_event(event):
    source = event.source
    source.clear_cache()
    result["events"].append(
        {"type": event.type, "detail": event.detail1, "role": source.getRoleName(),
         "name": source.name, "description": source.description})


def on_app_added(event):
    pass


pyatspi.Registry.registerEventListener(on_app_added, "object:children-changed")
app = find_app()
if app is None:
    run_loop(10, lambda: find_app() is not None)
    app = find_app()
if app is None:
    print(json.dumps({"error": "application not found on the accessibility bus"}))
    sys.exit(0)

found = {}


def collect(acc):
    entry = node(acc)
    result["tree"].append(entry)
    found.setdefault((entry["role"], entry["name"]), acc)


walk(app, collect)


def named(role, name):
    for (r, n), acc in found.items():
        if r == role and n == name:
            return acc
    raise SystemExit(json.dumps({"error": "no %s named %s" % (role, name), **result}))


def do_action(acc, wanted):
    action = acc.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in wanted:
            action.doAction(i)
            return
    raise SystemExit(json.dumps({"error": "no action %s" % wanted, **result}))


def step(name):
    result["steps"].append(name)


def display_news(text):
    return lambda: any(e["type"].endswith("accessible-description") and e["description"] == text
                       for e in result["events"])


entry = named("spin button", "カウントダウントータル時間")
button = named("push button", "スタート")
display = named("status bar", "残り時間 00:00:00")

pyatspi.Registry.registerEventListener(on_event, "object:property-change:accessible-description",
                                       "object:property-change:accessible-name",
                                       "object:state-changed:showing")

# 00:01:06: the minute-ahead news comes one second after the start.
entry.queryValue().currentValue = 66.0
step("set " + entry.queryText().getText(0, -1))
do_action(button, ("Press",))
run_loop(6, display_news("まもなく残り時間は0時間1分になります"))
step("after minute ahead: " + display.name)

# Pause, untick ReStart, stop; then 00:00:06: the final warning one second after the start.
run_loop(0.6)  # the start click's wink ends
do_action(button, ("Press",))
run_loop(0.6)
walk(app, collect)
do_action(named("check box", "リスタート"), ("Toggle", "Press"))
run_loop(0.3)
do_action(button, ("Press",))
run_loop(0.6)
entry.queryValue().currentValue = 6.0
step("set " + entry.queryText().getText(0, -1))
do_action(button, ("Press",))
run_loop(6, display_news("まもなく終了します"))
step("after final warning: " + display.name)

print(json.dumps(result, ensure_ascii=False))
