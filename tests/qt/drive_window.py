#!/usr/bin/python3
"""Drives the real qx17-updater from outside, as a person would.

Runs inside a virtual X display and a session D-Bus of the test's own
(screenshot.sh and program_test.sh start both). The program is told only
through the environment to put its window on the accessibility bus
(QT_LINUX_ACCESSIBILITY_ALWAYS_ON); what the window shows (the title, the log,
the buttons, the bar, the clock, message boxes) is read through AT-SPI, and its
buttons are clicked and its keys typed with xdotool through the X server, at
the places AT-SPI gives. Every wait is for a condition, with a generous limit,
so that a loaded machine only makes the test slower.

    drive_window.py update <qx17-updater> <screenshot.png>
        Connect to the simulated controller, update it, answer the completion
        box, check the final state and keep a screenshot of it; then save the
        log through the log's menu and the save dialog and check the file and
        the trace saved beside it, and close the window with Esc.
    drive_window.py bad-setting <qx17-updater>
        Start with a QX17_DEVICE the program does not know: the box must name
        the setting, the main window must not open, and OK must end the program
        with status 2.

Exit status 0 when every check held, 1 with the reason on stderr otherwise.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# Limits, generous for a loaded two-core machine and the sanitizer builds.
START_LIMIT_S = 120
STEP_LIMIT_S = 120
UPDATE_LIMIT_S = 300
POLL_S = 0.1

SIMULATED_TITLE = "QX17 Updater V1.26 (simulated)"
COMPLETION_TEXT = "Update complete, new version is FW V01.26"
COMPLETION_LOG_LINE = "Update complete, new version is FW v01.26"
CONNECTED_LOG_LINE = "Current version: v01.25"
# The line after it: which controller "Connect" reached.
CONTROLLER_LOG_LINE = ("Controller: serial SIM0001, port sim-1, device sim:0, version 01.25 "
                       "(this updater carries 01.26: newer)")
BAR_MAXIMUM = 1000
SAVE_LOG_ITEM = "Save log\u2026"
SAVE_DIALOG_TITLE = "Save log"
OFFERED_LOG_NAME = "qx17-updater-log.txt"
SAVED_LOG_NAME = "saved-by-driver.txt"
# The trace that "Save log…" writes beside the log.
SAVED_TRACE_NAME = "saved-by-driver.trace.jsonl"
# One update: the greeting, the erase, 8192 data reports, the version and the
# end, each a write and a read.
UPDATE_TRANSFERS = 2 * (1 + 1 + 8192 + 1 + 1)
# The support log's stamp: ISO 8601 in UTC with milliseconds, then two spaces.
STAMPED_LINE = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z  (.*)")


class Failure(Exception):
    pass


def wait_until(what, condition, limit_s):
    """Polls `condition` until it returns something true; fails naming `what`."""
    deadline = time.monotonic() + limit_s
    while True:
        try:
            result = condition()
        except GLib.Error:
            # The object asked went away meanwhile (a box closing, a list
            # refilled); ask again.
            result = None
        if result:
            return result
        if time.monotonic() >= deadline:
            raise Failure(f"gave up after {limit_s} s waiting for {what}")
        time.sleep(POLL_S)


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


class Program:
    """The program under test, started with its output kept in a file."""

    def __init__(self, path, device, home=None):
        self.log_file = tempfile.TemporaryFile(mode="w+")
        env = dict(os.environ)
        env.update(QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QX17_DEVICE=device)
        # Qt's own widget dialogs, the same wherever the test runs: a desktop
        # named here would bring that desktop's file dialog instead.
        for name in ("QT_QPA_PLATFORMTHEME", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                     "GNOME_DESKTOP_SESSION_ID"):
            env.pop(name, None)
        if home is not None:
            env["HOME"] = home
        self.process = subprocess.Popen([path], env=env, stdout=self.log_file, stderr=subprocess.STDOUT)

    def output(self):
        self.log_file.seek(0)
        return self.log_file.read()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


# --- reading the screen through AT-SPI ---------------------------------------


def children(accessible):
    # A view may name a child it has not made yet (the file dialog's lists).
    found = (accessible.get_child_at_index(i) for i in range(accessible.get_child_count()))
    return [child for child in found if child is not None]


def descendants(accessible):
    for child in children(accessible):
        yield child
        yield from descendants(child)


def find_application(pid):
    for application in children(Atspi.get_desktop(0)):
        try:
            if application is None or application.get_process_id() != pid:
                continue
        except GLib.Error:
            continue  # a program that left the bus meanwhile
        # Nothing cached: every question goes to the program, so that a poll
        # sees what the window shows now.
        application.set_cache_mask(Atspi.Cache.NONE)
        return application
    return None


def top_levels(application, role):
    return [w for w in children(application) if w.get_role() == role and is_showing(w)]


def is_showing(accessible):
    return accessible.get_state_set().contains(Atspi.StateType.SHOWING)


def is_enabled(accessible):
    return accessible.get_state_set().contains(Atspi.StateType.ENABLED)


def find_child(window, role, name=None):
    for child in descendants(window):
        if child.get_role() == role and (name is None or child.get_name() == name):
            return child
    raise Failure(f"no {Atspi.Role(role).value_nick} {name or ''} in '{window.get_name()}'")


def message_boxes(application):
    return [w for w in children(application) if w.get_role() in (Atspi.Role.ALERT, Atspi.Role.DIALOG)
            and is_showing(w) and any(c.get_role() == Atspi.Role.PUSH_BUTTON and c.get_name() == "OK"
                                      for c in descendants(w))]


def box_text(box):
    return "\n".join(c.get_name() for c in descendants(box) if c.get_role() == Atspi.Role.LABEL and c.get_name())


def centre(accessible):
    extents = accessible.get_extents(Atspi.CoordType.SCREEN)
    if extents.width <= 0 or extents.height <= 0:
        raise Failure(f"'{accessible.get_name()}' has no place on the screen")
    return extents.x + extents.width // 2, extents.y + extents.height // 2


# --- acting through the X server ---------------------------------------------


def click(accessible):
    x, y = centre(accessible)
    run("xdotool", "mousemove", "--sync", str(x), str(y), "click", "1")


def x_window_named(title):
    """The X window with exactly this title, once it is mapped."""
    pattern = "^" + re.escape(title) + "$"
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", pattern], capture_output=True, text=True)
    ids = found.stdout.split()
    return ids[0] if found.returncode == 0 and ids else None


def screen_pixels(width, height):
    """The whole screen as rows of RGB bytes."""
    raw = subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"], check=True,
                         capture_output=True).stdout
    if len(raw) != width * height * 3:
        raise Failure(f"screenshot of {len(raw)} bytes, not {width}x{height} RGB")
    return raw


def pixel(raw, width, x, y):
    at = (y * width + x) * 3
    return tuple(raw[at:at + 3])


def steady_screen(width, height):
    """Takes screenshots until two in a row are the same, so that the last
    repaint has reached the screen."""
    previous = [None]

    def same_as_before():
        current = screen_pixels(width, height)
        steady = current == previous[0]
        previous[0] = current
        return current if steady else None

    return wait_until("the screen to stop changing", same_as_before, STEP_LIMIT_S)


def screen_size():
    size = run("xdotool", "getdisplaygeometry").split()
    return int(size[0]), int(size[1])


# --- the scenarios -------------------------------------------------------------


def application_of(program):
    def found():
        if program.process.poll() is not None:
            raise Failure(f"the program ended with status {program.process.returncode}")
        return find_application(program.process.pid)

    return wait_until("the program on the accessibility bus", found, START_LIMIT_S)


def main_window(application, title):
    return wait_until(f"the window \"{title}\"",
                      lambda: next((w for w in top_levels(application, Atspi.Role.DIALOG) if w.get_name() == title),
                                   None), START_LIMIT_S)


def bar_colours(raw, width, bar):
    """The colours just inside the bar's left and right ends, on its middle line."""
    extents = bar.get_extents(Atspi.CoordType.SCREEN)
    y = extents.y + extents.height // 2
    inset = max(3, extents.width // 20)
    return pixel(raw, width, extents.x + inset, y), pixel(raw, width, extents.x + extents.width - 1 - inset, y)


def editable_text(accessible):
    text = accessible.get_text_iface()
    return text.get_text(0, text.get_character_count()) if text is not None else None


def save_log_through_menu(application, log, folder, window_lines):
    """Right-clicks the log, picks "Save log…", types a name into the save
    dialog, which opens in the program's home folder, saves, and checks the
    file: every line stamped, the window's lines in it in their order."""
    # A menu is a window of its own that Qt keeps out of the application's
    # tree; it is announced as it shows, as it is to a screen reader.
    menus = []

    def on_showing(event):
        if event.detail1 and event.source is not None and event.source.get_role() == Atspi.Role.POPUP_MENU:
            menus.append(event.source)

    listener = Atspi.EventListener.new(on_showing)
    listener.register("object:state-changed:showing")
    x, y = centre(log)
    run("xdotool", "mousemove", "--sync", str(x), str(y), "click", "3")

    def menu_item():
        while GLib.MainContext.default().iteration(False):
            pass
        for menu in menus:
            for item in children(menu):
                if item.get_role() == Atspi.Role.MENU_ITEM and item.get_name() == SAVE_LOG_ITEM:
                    return item
        return None

    try:
        item = wait_until(f"the log's menu with \"{SAVE_LOG_ITEM}\"", menu_item, STEP_LIMIT_S)
    finally:
        listener.deregister("object:state-changed:showing")
    items = [child.get_name() for child in children(item.get_parent())]
    print(f"the log's menu: {items}")
    if items != ["Copy log", SAVE_LOG_ITEM]:
        raise Failure(f"the log's menu holds {items}")
    click(item)
    dialog = wait_until(f"the dialog \"{SAVE_DIALOG_TITLE}\"",
                        lambda: next((w for w in top_levels(application, Atspi.Role.DIALOG)
                                      if w.get_name() == SAVE_DIALOG_TITLE), None), STEP_LIMIT_S)
    x_dialog = wait_until("the save dialog on the X display", lambda: x_window_named(SAVE_DIALOG_TITLE),
                          STEP_LIMIT_S)

    def name_field():
        for child in descendants(dialog):
            if (child.get_role() in (Atspi.Role.ENTRY, Atspi.Role.TEXT) and is_showing(child)
                    and child.get_state_set().contains(Atspi.StateType.EDITABLE)):
                return child
        return None

    field = wait_until("the file name field of the save dialog", name_field, STEP_LIMIT_S)
    offered = editable_text(field)
    print(f"the save dialog offers \"{offered}\"")
    if offered != OFFERED_LOG_NAME:
        raise Failure(f"the save dialog offers \"{offered}\", not \"{OFFERED_LOG_NAME}\"")
    run("xdotool", "windowfocus", "--sync", x_dialog)
    click(field)
    run("xdotool", "key", "ctrl+a")
    run("xdotool", "type", "--delay", "20", SAVED_LOG_NAME)
    wait_until("the typed name in the field", lambda: editable_text(field) == SAVED_LOG_NAME, STEP_LIMIT_S)
    click(find_child(dialog, Atspi.Role.PUSH_BUTTON, "Save"))

    saved = os.path.join(folder, SAVED_LOG_NAME)
    wait_until("the save dialog to close", lambda: not any(w.get_name() == SAVE_DIALOG_TITLE
                                                          for w in top_levels(application, Atspi.Role.DIALOG)),
               STEP_LIMIT_S)
    if message_boxes(application):
        raise Failure(f"a box after saving: {box_text(message_boxes(application)[0])}")
    if not os.path.isfile(saved):
        raise Failure(f"no log at {saved}")
    with open(saved, encoding="utf-8") as file:
        text = file.read()
    if not text.endswith("\n"):
        raise Failure("the saved log does not end with a whole line")
    texts = []
    for number, line in enumerate(text.splitlines(), 1):
        stamped = STAMPED_LINE.fullmatch(line)
        if not stamped:
            raise Failure(f"line {number} of the saved log has no stamp: \"{line}\"")
        texts.append(stamped.group(1))
    print(f"saved log: {len(texts)} lines, first \"{texts[0]}\"")
    for needed in (CONNECTED_LOG_LINE, CONTROLLER_LOG_LINE, COMPLETION_LOG_LINE):
        if needed not in texts:
            raise Failure(f"the saved log lacks \"{needed}\"")
    # The window's lines, in their order, each where the saved log has it.
    at = 0
    for line in window_lines:
        try:
            at = texts.index(line, at) + 1
        except ValueError:
            raise Failure(f"the window's line \"{line}\" is not in the saved log in its place") from None
    check_saved_trace(os.path.join(folder, SAVED_TRACE_NAME))


def check_saved_trace(path):
    """The trace beside the saved log: its header names the window's program,
    and it holds the whole update, each transfer with its step."""
    if not os.path.isfile(path):
        raise Failure(f"no trace beside the saved log at {path}")
    with open(path, encoding="utf-8") as file:
        lines = [json.loads(line) for line in file]
    header = lines[0]
    if header.get("type") != "header" or header.get("format") != "qx17-trace" or header.get("program") != "qx17-updater":
        raise Failure(f"the saved trace's first line is no header of qx17-updater: {header}")
    transfers = [line for line in lines if line.get("type") in ("write", "read")]
    steps = []
    for transfer in transfers:
        if not steps or steps[-1] != transfer.get("phase"):
            steps.append(transfer.get("phase"))
    print(f"saved trace: {len(lines)} lines, {len(transfers)} transfers, steps {steps}")
    if len(transfers) != UPDATE_TRANSFERS:
        raise Failure(f"the saved trace holds {len(transfers)} transfers, not the update's {UPDATE_TRANSFERS}")
    if steps != ["start", "erase", "data", "version", "end"]:
        raise Failure(f"the saved trace's steps are {steps}")


def update(program_path, screenshot):
    # A home of the run's own, where the save dialog opens: the log lands
    # there and not in the real home, and the empty folder gives the file name
    # field nothing to complete while the name is typed.
    home = tempfile.mkdtemp(prefix="qx17-home-")
    program = Program(program_path, "simulated", home)
    try:
        application = application_of(program)
        window = main_window(application, SIMULATED_TITLE)
        connect = find_child(window, Atspi.Role.PUSH_BUTTON, "Connect")
        update_button = find_child(window, Atspi.Role.PUSH_BUTTON, "Update")
        bar = find_child(window, Atspi.Role.PROGRESS_BAR)
        clock = find_child(window, Atspi.Role.LABEL)
        log = find_child(window, Atspi.Role.LIST)
        wait_until("the main window on the X display", lambda: x_window_named(SIMULATED_TITLE), START_LIMIT_S)

        width, height = screen_size()
        empty_left, empty_right = bar_colours(steady_screen(width, height), width, bar)

        def log_lines():
            return [item.get_name() for item in children(log)]

        wait_until("\"Connect\" to be enabled", lambda: is_enabled(connect), STEP_LIMIT_S)
        click(connect)
        wait_until(f"the log line \"{CONNECTED_LOG_LINE}\"", lambda: CONNECTED_LOG_LINE in log_lines(), STEP_LIMIT_S)
        wait_until("\"Update\" to be enabled", lambda: is_enabled(update_button), STEP_LIMIT_S)

        click(update_button)
        box = wait_until("the box that ends the update", lambda: next(iter(message_boxes(application)), None),
                         UPDATE_LIMIT_S)
        text, caption = box_text(box), box.get_name()
        print(f"message box \"{caption}\": {text}")
        if text != COMPLETION_TEXT:
            raise Failure(f"the box says \"{text}\", not \"{COMPLETION_TEXT}\"")
        if caption != SIMULATED_TITLE:
            raise Failure(f"the box is captioned \"{caption}\", not with the window's title")
        click(find_child(box, Atspi.Role.PUSH_BUTTON, "OK"))

        # The timer gives "Connect" back once the worker has ended.
        wait_until("the window to be idle again (box closed, \"Connect\" enabled, \"Update\" disabled)",
                   lambda: not message_boxes(application) and is_enabled(connect) and not is_enabled(update_button),
                   STEP_LIMIT_S)
        # The title as the window has it, and as the X server has it for a
        # window manager to show.
        title = window.get_name()
        x_window = x_window_named(SIMULATED_TITLE)
        position, maximum = bar.get_current_value(), bar.get_maximum_value()
        clock_text = clock.get_name()
        lines = log_lines()
        print(f"title \"{title}\"{'' if x_window else ', but no X window of that title'}")
        print(f"progress {position:g} of {maximum:g}")
        print(f"clock {clock_text}")
        print(f"last log line \"{lines[-1] if lines else ''}\"")
        if title != SIMULATED_TITLE or x_window is None:
            raise Failure("wrong window title")
        if position != BAR_MAXIMUM or maximum != BAR_MAXIMUM:
            raise Failure("the bar is not full")
        # The worker pauses 3 s before it ends and the clock keeps running
        # through the pause; its last tick may come a little before the end,
        # later still on a loaded machine.
        if not re.fullmatch(r"\d\d:\d\d", clock_text) or clock_text < "00:01":
            raise Failure("no clock text of the whole update")
        if not lines or lines[-1] != COMPLETION_LOG_LINE:
            raise Failure("the log does not end with the completion line")
        if lines[-3:-1] != [CONNECTED_LOG_LINE, CONTROLLER_LOG_LINE]:
            raise Failure(f"the log does not name the updated controller after its version: {lines[-3:-1]}")

        raw = steady_screen(width, height)
        full_left, full_right = bar_colours(raw, width, bar)
        print(f"bar colours: empty {empty_left} .. {empty_right}, full {full_left} .. {full_right}")
        if full_right == empty_right or full_right != full_left:
            raise Failure("the screenshot does not show a full bar")
        subprocess.run(["convert", "-size", f"{width}x{height}", "-depth", "8", "rgb:-", screenshot], input=raw,
                       check=True)

        save_log_through_menu(application, log, home, lines)

        # A person closes the window with Esc; the program then ends normally.
        run("xdotool", "windowfocus", "--sync", x_window)
        run("xdotool", "key", "Escape")
        wait_until("the program to end after Esc", lambda: program.process.poll() is not None, STEP_LIMIT_S)
        if program.process.returncode != 0:
            raise Failure(f"the program ended with status {program.process.returncode} after Esc")
    finally:
        program.stop()
        sys.stdout.write(program.output())
        shutil.rmtree(home, ignore_errors=True)


def bad_setting(program_path):
    setting = "no-such-kind"
    program = Program(program_path, setting)
    try:
        application = application_of(program)
        box = wait_until("a message box", lambda: next(iter(message_boxes(application)), None), START_LIMIT_S)
        text, caption = box_text(box), box.get_name()
        print(f"message box \"{caption}\": {text}")
        if caption != "Updater" or setting not in text or "QX17_DEVICE" not in text:
            raise Failure("the box does not name the bad setting")
        if any(w.get_name().startswith("QX17 Updater") for w in children(application)):
            raise Failure("the main window opened despite the bad setting")
        click(find_child(box, Atspi.Role.PUSH_BUTTON, "OK"))
        wait_until("the program to end after OK", lambda: program.process.poll() is not None, STEP_LIMIT_S)
        if program.process.returncode != 2:
            raise Failure(f"a bad QX17_DEVICE ended with status {program.process.returncode}, not 2")
    finally:
        program.stop()
        sys.stdout.write(program.output())


def main(argv):
    # A program under a sanitizer on a loaded machine can take far longer than
    # AT-SPI's default 800 ms to answer; the waits above set the real limits.
    Atspi.set_timeout(30000, -1)
    try:
        if len(argv) == 4 and argv[1] == "update":
            update(argv[2], argv[3])
        elif len(argv) == 3 and argv[1] == "bad-setting":
            bad_setting(argv[2])
        else:
            print(__doc__, file=sys.stderr)
            return 2
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
