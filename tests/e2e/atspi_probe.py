#!/usr/bin/python3
"""What a screen reader learns about the launcher, read over the accessibility bus (AT-SPI).

The e2e tests run it in their desktop session (DISPLAY and DBUS_SESSION_BUS_ADDRESS set) and read
its JSON answer on standard output:

  atspi_probe.py tree TITLE [ROLE]  the showing window of the launcher named TITLE (and of the
                                    role ROLE, e.g. "dialog"), depth first: one object per entry
  atspi_probe.py focus              the object that has the keyboard focus, with its window
  atspi_probe.py watch FILE         until stopped, one JSON line per change of an object's name
                                    (what a screen reader announces), appended to FILE
"""

import json
import sys

import pyatspi

APPLICATION = 'Quillmar Browser'


def application():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == APPLICATION:
            return app
    return None


def state_names(obj):
    return sorted(pyatspi.stateToString(s) for s in obj.getState().getStates())


def text_of(obj):
    """The text an object exposes through the Text interface, or None without one."""
    try:
        text = obj.queryText()
    except NotImplementedError:
        return None
    return text.getText(0, text.characterCount)


def labels_of(obj):
    """The names of the objects that label `obj` (a buddy label, for one)."""
    names = []
    for relation in obj.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            for i in range(relation.getNTargets()):
                target = relation.getTarget(i)
                if target is not None:
                    names.append(target.name)
    return names


def describe(obj, depth):
    return {
        'depth': depth,
        'role': obj.getRoleName(),
        'name': obj.name,
        'description': obj.description,
        'labelledBy': labels_of(obj),
        'states': state_names(obj),
        'text': text_of(obj),
    }


def walk(obj, depth, out):
    out.append(describe(obj, depth))
    for i in range(obj.childCount):
        child = obj.getChildAtIndex(i)
        if child is not None:
            walk(child, depth + 1, out)


def showing_windows(app):
    for window in app:
        if window is not None and window.getState().contains(pyatspi.STATE_SHOWING):
            yield window


def tree(title, role=None):
    app = application()
    for window in showing_windows(app) if app else []:
        if window.name == title and (role is None or window.getRoleName() == role):
            out = []
            walk(window, 0, out)
            return out
    return []


def focused(obj):
    """The deepest showing object under `obj` that has the focus."""
    found = None
    if obj.getState().contains(pyatspi.STATE_FOCUSED):
        found = obj
    for i in range(obj.childCount):
        child = obj.getChildAtIndex(i)
        if child is not None and child.getState().contains(pyatspi.STATE_SHOWING):
            deeper = focused(child)
            if deeper is not None:
                found = deeper
    return found


def focus():
    app = application()
    for window in showing_windows(app) if app else []:
        if window.getState().contains(pyatspi.STATE_ACTIVE):
            obj = focused(window)
            if obj is not None:
                entry = describe(obj, 0)
                entry['window'] = window.name
                return entry
    return None


def watch(path):
    with open(path, 'a', encoding='utf-8') as log:
        def on_name_changed(event):
            source = event.source
            if source is None or source.getApplication().name != APPLICATION:
                return
            log.write(json.dumps({'role': source.getRoleName(), 'name': source.name},
                                 ensure_ascii=False) + '\n')
            log.flush()

        pyatspi.Registry.registerEventListener(on_name_changed,
                                               'object:property-change:accessible-name')
        # Says it is listening, so that the test starts what it wants heard only then.
        log.write(json.dumps({'role': 'probe', 'name': 'listening'}) + '\n')
        log.flush()
        pyatspi.Registry.start()


def main(argv):
    command = argv[1] if len(argv) > 1 else ''
    if command == 'tree' and len(argv) in (3, 4):
        print(json.dumps(tree(argv[2], argv[3] if len(argv) == 4 else None), ensure_ascii=False))
    elif command == 'focus' and len(argv) == 2:
        print(json.dumps(focus(), ensure_ascii=False))
    elif command == 'watch' and len(argv) == 3:
        watch(argv[2])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
