#!/usr/bin/python3
"""The user's side of the GNOME tests, through AT-SPI (run by Debian's own python3, with pyatspi).

  portal_dialog.py answer allow|deny SECONDS  answers the portal's remote desktop dialog: allow ticks
                                              "Allow remote interaction" and presses Share, deny
                                              presses Cancel; prints ANSWERED
  portal_dialog.py focused APP SECONDS        waits until a text field of the application named APP
                                              has the focus; prints FOCUSED
  portal_dialog.py shown APP SECONDS          waits until the application named APP shows a text
                                              field (focused or not: a seat without a keyboard
                                              focuses nothing); prints SHOWN
  portal_dialog.py active APP SECONDS         waits until a window of APP is the active one; prints
                                              ACTIVE
  portal_dialog.py holds APP SECONDS HEX      waits until a text field of APP holds the text whose
                                              UTF-8 is HEX; prints HOLDS
Each waits for its condition until the deadline, then prints what it saw and exits 1.
"""
import sys
import time

import pyatspi


def walk(node, depth=0):
    yield node, depth
    if depth > 30:
        return
    for index in range(node.childCount):
        child = node.getChildAtIndex(index)
        if child is not None:
            yield from walk(child, depth + 1)


def applications():
    desktop = pyatspi.Registry.getDesktop(0)
    return [desktop.getChildAtIndex(i) for i in range(desktop.childCount) if desktop.getChildAtIndex(i)]


def describe():
    lines = []
    for app in applications():
        try:
            for node, depth in walk(app):
                lines.append("%s%s %r" % ("  " * depth, node.getRoleName(), node.name))
        except Exception as error:  # an application that went away while we looked
            lines.append("(%s: %s)" % (app.name, error))
    return "\n".join(lines)


def press(node):
    action = node.queryAction()
    for index in range(action.nActions):
        if action.getName(index) in ("click", "press", "activate", "toggle"):
            return action.doAction(index)
    return action.nActions > 0 and action.doAction(0)


def find(app_filter, role, name):
    for app in applications():
        if not app_filter(app):
            continue
        for node, _ in walk(app):
            # GTK 4 names a button by its mnemonic and its label: "_Share Share".
            if node.getRoleName() == role and (node.name == name or (node.name or "").endswith(" " + name)):
                return node
    return None


def until(deadline, attempt):
    while True:
        try:
            result = attempt()
        except Exception:  # the tree changes while the dialog opens or closes
            result = None
        if result:
            return result
        if time.monotonic() > deadline:
            return None
        time.sleep(0.05)  # the next look at the tree; the deadline bounds the wait


def answer(choice, deadline):
    in_portal = lambda app: "portal" in (app.name or "").lower()
    share = until(deadline, lambda: find(in_portal, "push button", "Share"))
    if share is None:
        return False
    if choice == "deny":
        cancel = find(in_portal, "push button", "Cancel")
        return cancel is not None and press(cancel) is not False
    allow = until(deadline, lambda: find(in_portal, "check box", "Allow remote interaction"))
    if allow is None:
        return False
    if not allow.getState().contains(pyatspi.STATE_CHECKED):
        press(allow)
    if not until(deadline, lambda: share.getState().contains(pyatspi.STATE_SENSITIVE)):
        return False
    press(share)
    return True


def field(app_name, deadline, need_focus):
    def look():
        for app in applications():
            if app.name != app_name:
                continue
            for node, _ in walk(app):
                if node.getRoleName() == "text" and (
                    not need_focus or node.getState().contains(pyatspi.STATE_FOCUSED)
                ):
                    return True
        return False

    return until(deadline, look)


def active(app_name, deadline):
    def look():
        for app in applications():
            if app.name != app_name:
                continue
            for index in range(app.childCount):
                window = app.getChildAtIndex(index)
                if window is not None and window.getState().contains(pyatspi.STATE_ACTIVE):
                    return True
        return False

    return until(deadline, look)


def holds(app_name, deadline, text):
    def look():
        for app in applications():
            if app.name != app_name:
                continue
            for node, _ in walk(app):
                if node.getRoleName() == "text" and node.queryText().getText(0, -1) == text:
                    return True
        return False

    return until(deadline, look)


def main():
    command, argument, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
    deadline = time.monotonic() + seconds
    if command == "answer" and answer(argument, deadline):
        print("ANSWERED", flush=True)
        return 0
    if command in ("focused", "shown") and field(argument, deadline, command == "focused"):
        print(command.upper(), flush=True)
        return 0
    if command == "active" and active(argument, deadline):
        print("ACTIVE", flush=True)
        return 0
    if command == "holds" and holds(argument, deadline, bytes.fromhex(sys.argv[4]).decode("utf-8")):
        print("HOLDS", flush=True)
        return 0
    print("NOT FOUND; the accessibility tree:\n" + describe(), flush=True)
    return 1


sys.exit(main())
