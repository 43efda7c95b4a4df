#!/usr/bin/python3
# What a screen reader sees of the running program, through AT-SPI (Debian's pyatspi; run
# with /usr/bin/python3). One command per run, its answer as JSON on standard output:
#   tree APP              the accessible tree of application APP
#   action APP NAME ROLE  runs the first action of the first node named NAME with role ROLE
#   listen                prints every event, one JSON line each, until killed
import json
import sys

import pyatspi

MAX_DEPTH = 60
MAX_CHILDREN = 300


def application(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == name:
            return app
    return None


def actions(node):
    try:
        a = node.queryAction()
    except NotImplementedError:
        return []
    return [a.getName(i) for i in range(a.nActions)]


def describe(node, depth=0):
    out = {
        'role': node.getRoleName(),
        'name': node.name or '',
        'description': node.description or '',
        'actions': actions(node),
        'states': [pyatspi.stateToString(s) for s in node.getState().getStates()],
        'children': [],
    }
    if depth < MAX_DEPTH:
        for i in range(min(node.childCount, MAX_CHILDREN)):
            child = node.getChildAtIndex(i)
            if child is not None:
                out['children'].append(describe(child, depth + 1))
    return out


def find(node, name, role, depth=0):
    if node.name == name and node.getRoleName() == role:
        return node
    if depth >= MAX_DEPTH:
        return None
    for i in range(min(node.childCount, MAX_CHILDREN)):
        child = node.getChildAtIndex(i)
        found = child is not None and find(child, name, role, depth + 1)
        if found:
            return found
    return None


def listen():
    def on_event(event):
        try:
            source = event.source
            line = {
                'type': event.type,
                'role': source.getRoleName() if source else '',
                'name': (source.name or '') if source else '',
                'detail1': event.detail1,
                'data': event.any_data if isinstance(event.any_data, (str, int, float)) else '',
            }
        except Exception as e:  # a node gone meanwhile
            line = {'type': event.type, 'error': str(e)}
        print(json.dumps(line, ensure_ascii=False), flush=True)

    pyatspi.Registry.registerEventListener(on_event, 'object', 'focus', 'window')
    print(json.dumps({'type': 'listening'}), flush=True)
    pyatspi.Registry.start()


def main():
    command = sys.argv[1]
    if command == 'listen':
        listen()
        return
    app = application(sys.argv[2])
    if app is None:
        print(json.dumps(None))
        return
    if command == 'tree':
        print(json.dumps(describe(app), ensure_ascii=False))
    elif command == 'action':
        node = find(app, sys.argv[3], sys.argv[4])
        if node is None:
            print(json.dumps({'done': False, 'why': 'not found'}))
            return
        names = actions(node)
        if not names:
            print(json.dumps({'done': False, 'why': 'no action'}))
            return
        print(json.dumps({'done': bool(node.queryAction().doAction(0)), 'action': names[0]}))


main()
