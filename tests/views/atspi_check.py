#!/usr/bin/python3
"""What a screen reader reads of the running program, through AT-SPI as Orca would: the start and
stop controls as buttons named 開始 and 停止, pressed through their action; the state strip's
items by their fixed first words; the status line's text. Runs the real program in its own copy
of the program folder, on simulated boards, in Xvfb, on the session bus of dbus-run-session.

    dbus-run-session -- /usr/bin/python3 atspi_check.py PROGRAM_DIR
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import pyatspi

WAIT_S = 30


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def wait_for(what, condition):
    until = time.monotonic() + WAIT_S
    while time.monotonic() < until:
        found = condition()
        if found:
            return found
        time.sleep(0.1)
    fail("no " + what)


def nodes(node):
    """Every accessible below node, depth first; ones that vanish meanwhile are skipped."""
    try:
        yield node
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            if child is not None:
                yield from nodes(child)
    except Exception:  # a window that closes while it is walked
        return


def program(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == name:
            return app
    return None


def find(app, role, predicate):
    for node in nodes(app):
        try:
            if node.getRoleName() == role and predicate(node.name or ""):
                return node
        except Exception:
            continue
    return None


def text_of(node):
    text = node.queryText()
    return text.getText(0, text.characterCount)


def press(button):
    action = button.queryAction()
    for i in range(action.nActions):
        if action.getName(i) == "Press":
            action.doAction(i)
            return
    fail("%s cannot be pressed" % button.name)


def main():
    source = sys.argv[1]
    work = tempfile.mkdtemp(prefix="kestrine-atspi-")
    helpers = []
    try:
        folder = os.path.join(work, "program")
        os.makedirs(folder)
        for name in ("kestrine", "kestrine-hidsim", "liborv100.so", "liborv_usb_io.so",
                     "liborv_usb_probe.so"):
            shutil.copy2(os.path.join(source, name), folder)
        devices = os.path.join(work, "devices")
        sim = subprocess.Popen([os.path.join(folder, "kestrine-hidsim"), "--dir", devices,
                                "io:0,port=counter", "io:3,delay=20"], stdout=subprocess.PIPE,
                               text=True)
        helpers.append(sim)
        if sim.stdout.readline().strip() != "ready":
            fail("the simulator did not start")
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0",
                                 "1366x768x24"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                text=True)
        helpers.append(xvfb)
        display = ":" + xvfb.stdout.readline().strip()
        bus = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                               stderr=subprocess.DEVNULL)
        helpers.append(bus)
        runtime = os.path.join(work, "runtime")
        os.makedirs(runtime, mode=0o700)
        env = dict(os.environ, DISPLAY=display, KESTRINE_HID_SIM_DIR=devices,
                   XDG_RUNTIME_DIR=runtime, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                   QT_ACCESSIBILITY="1")
        env.pop("QT_QPA_PLATFORM", None)
        kestrine = subprocess.Popen([os.path.join(folder, "kestrine")], cwd=folder, env=env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        helpers.append(kestrine)

        app = wait_for("program on the accessibility bus", lambda: program("kestrine"))
        start = wait_for("start button 開始", lambda: find(app, "push button", lambda n: n == "開始"))
        stop = find(app, "push button", lambda n: n == "停止")
        if stop is None:
            fail("no stop button 停止")
        items = {}
        for word in ("ログ: ", "記録保護: ", "機器: ", "配信: "):
            items[word] = wait_for("strip item " + word,
                                   lambda w=word: find(app, "label", lambda n: n.startswith(w)))
        print("idle: " + " | ".join(item.name for item in items.values()))
        if items["ログ: "].name != "ログ: なし" or items["配信: "].name != "配信: なし":
            fail("a first start logs and publishes nothing: " + items["ログ: "].name)

        press(start)
        status = wait_for("status line saying the run",
                          lambda: find(app, "text", lambda n: n.startswith("通信中")))
        if "ログファイルは書かれません" not in text_of(status):
            fail("the status line does not say that no log file is written: " + text_of(status))
        slow = wait_for("slow board in the strip",
                        lambda: find(app, "label", lambda n: n.startswith("機器: 2/2 応答 遅い: ch3")))
        print("running: " + slow.name + " | " + text_of(status))
        press(stop)
        wait_for("start button enabled again",
                 lambda: start.getState().contains(pyatspi.STATE_ENABLED))
        print("PASS")
    finally:
        for helper in reversed(helpers):
            helper.send_signal(signal.SIGTERM)
            try:
                helper.wait(10)
            except subprocess.TimeoutExpired:
                helper.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
