#!/usr/bin/python3
"""The web console in a real browser: Debian's headless Chromium, driven by Selenium, logs in
to a real controller with seven stand-in servers, sees them run, presses 停止游戏服务器,
answers 是, and sees them stop in the stop order. Screenshots go to SHOTS_DIR.
With --https the controller serves the page over HTTPS with a certificate made here by the
openssl command, and the session cookie must be a Secure one.

usage: web_console_test.py HELMHOUSE STANDIN SHOTS_DIR [--https]
Exit 0 passed, 1 failed, 77 skipped (the browser cannot start here; the reason is printed).
Everything it starts is ended on every path: the browser, its driver, the controller and
the stand-ins.
"""
import json
import os
import re
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.request

SERVERS = [("Vaulthost", "Vaulthost", "Vaulthost.exe"), ("Keyhost", "Keyhost", "Keyhost.exe"),
           ("Tallyhost", "Tallyhost", "Tallyworks.exe"), ("Realmhost", "Realmbase", "Realmhost.exe"),
           ("Playport", "Playport", "Playport.exe"), ("Pickport", "Pickport", "Pickport.exe"),
           ("Keyport", "Keyport", "Keyport.exe")]
STOP_ORDER = ["Keyport", "Pickport", "Realmhost", "Keyhost", "Tallyhost", "Vaulthost"]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, predicate, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


def make_tree(root, standin, port, tls_files=None):
    for _, directory, program in SERVERS:
        os.makedirs(os.path.join(root, directory))
        os.symlink(standin, os.path.join(root, directory, program))
        with open(os.path.join(root, directory, "standin.ini"), "w") as f:
            f.write("[Standin]\r\nMaxLifetime=600\r\nReadyDelay=300\r\nLogLines=2\r\n")
    with open(os.path.join(root, "Config.ini"), "w") as f:
        f.write("[GameConf]\r\nGameDirectory=%s/\r\nStopTimeOut=1500\r\n[Web]\r\nListen=127.0.0.1:%d\r\n" % (root, port))
        if tls_files:
            f.write("Certificate=%s\r\nKey=%s\r\n" % tls_files)


def kill_standins(root):
    tree = os.path.realpath(root)
    for _, directory, _ in SERVERS:
        try:
            journal = open(os.path.join(root, directory, "standin-journal.txt"), encoding="utf-8", errors="replace").read()
        except OSError:
            continue
        for pid in {int(p) for p in re.findall(r"pid=(\d+)", journal)}:
            try:
                if os.path.realpath("/proc/%d/cwd" % pid).startswith(tree):
                    os.kill(pid, signal.SIGKILL)
            except OSError:
                pass


def make_certificate(work):
    cert, key = os.path.join(work, "cert.pem"), os.path.join(work, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def start_browser(profile, https):
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError as e:
        return None, "python3-selenium is not installed (%s)" % e
    for path in ("/usr/bin/chromium", "/usr/bin/chromedriver"):
        if not os.access(path, os.X_OK):
            return None, path + " is not installed"
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--disable-dev-shm-usage", "--user-data-dir=" + profile, "--window-size=1100,1000",
                     "--lang=zh-CN"):
        options.add_argument(argument)
    if https:
        options.accept_insecure_certs = True  # the test's own certificate, made a moment ago
    try:
        return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options), None
    except Exception as e:  # the browser cannot start here
        return None, "Chromium did not start: %s" % str(e).strip().splitlines()[0]


def row_states(driver):
    return driver.execute_script(
        "return Array.from(document.querySelectorAll('#servers tbody tr'))"
        ".map(r => [r.dataset.server, r.dataset.state]);")


def run(helmhouse, standin, shots, work, https):
    port = free_port()
    root = os.path.join(work, "tree")
    tls_files = make_certificate(work) if https else None
    make_tree(root, standin, port, tls_files)
    context = ssl.create_default_context(cafile=tls_files[0]) if https else None
    suffix = "-https" if https else ""
    environment = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    errors = open(os.path.join(work, "controller.err"), "w+")
    controller = subprocess.Popen([helmhouse, "--unattended"], cwd=root, env=environment, start_new_session=True,
                                  stdout=subprocess.DEVNULL, stderr=errors)
    driver = None
    try:
        token_file = os.path.join(root, "helmhouse.web-token")
        token = wait_for("the token file", lambda: os.path.exists(token_file) and open(token_file).read().strip(), 60)
        base = "%s://127.0.0.1:%d" % ("https" if https else "http", port)

        def api_status():
            request = urllib.request.Request(base + "/api/status", headers={"Authorization": "Bearer " + token})
            try:
                with urllib.request.urlopen(request, timeout=5, context=context) as reply:
                    return json.load(reply)
            except OSError:  # not listening yet
                return {"servers": [{"state": "unknown"}]}

        try:
            wait_for("seven servers running", lambda: all(s["state"] == "running" for s in api_status()["servers"]), 90)
        except AssertionError:
            errors.seek(0)
            print("the controller's standard error:\n" + errors.read())
            raise

        driver, why = start_browser(os.path.join(work, "profile"), https)
        if driver is None:
            print("SKIPPED: " + why)
            return 77
        from selenium.webdriver.common.by import By

        driver.get(base + "/")
        wait_for("the login form", lambda: driver.find_element(By.ID, "token").is_displayed(), 20)
        # A wrong token first: refused, and the page says so.
        driver.find_element(By.ID, "token").send_keys("0" * 64)
        driver.find_element(By.ID, "loginButton").click()
        wait_for("the refusal", lambda: driver.find_element(By.ID, "loginError").text == "令牌不正确", 20)
        driver.find_element(By.ID, "token").clear()
        driver.find_element(By.ID, "token").send_keys(token)
        driver.find_element(By.ID, "loginButton").click()
        wait_for("the console", lambda: driver.find_element(By.ID, "consoleView").is_displayed(), 20)

        states = wait_for("seven running rows", lambda: (lambda r: r if len(r) == 7 and all(s == "running" for _, s in r) else None)(row_states(driver)), 30)
        assert [n for n, _ in states] == [s[0] for s in SERVERS], states
        wait_for("log lines", lambda: "启动完成" in driver.find_element(By.ID, "log").text, 20)
        assert driver.find_element(By.ID, "phase").text == "正在运行", driver.find_element(By.ID, "phase").text
        assert driver.find_element(By.ID, "startButton").get_attribute("disabled") is not None
        # The session cookie is not readable by the page's scripts.
        assert "helmhouse_session" not in driver.execute_script("return document.cookie")
        session = [c for c in driver.get_cookies() if c["name"] == "helmhouse_session"]
        assert len(session) == 1 and session[0]["httpOnly"], session
        assert session[0]["secure"] == https, session
        os.makedirs(shots, exist_ok=True)
        time.sleep(1.2)  # the uptimes tick once
        driver.save_screenshot(os.path.join(shots, "web-console%s.png" % suffix))

        # 停止游戏服务器, with the window's question; 否 does nothing.
        driver.find_element(By.ID, "stopButton").click()
        wait_for("the question", lambda: driver.find_element(By.ID, "confirm").is_displayed(), 10)
        assert driver.find_element(By.ID, "confirmText").text == "是否确认停止游戏服务器 ?"
        driver.find_element(By.ID, "confirmNo").click()
        time.sleep(1)
        assert all(s == "running" for _, s in row_states(driver))
        driver.find_element(By.ID, "stopButton").click()
        wait_for("the question", lambda: driver.find_element(By.ID, "confirm").is_displayed(), 10)
        driver.find_element(By.ID, "confirmYes").click()

        stopped_at = {}
        end = time.monotonic() + 60
        while len(stopped_at) < 7 and time.monotonic() < end:
            now = time.monotonic()
            for name, state in row_states(driver):
                if state == "stopped" and name not in stopped_at:
                    stopped_at[name] = now
            time.sleep(0.05)
        assert len(stopped_at) == 7, "not all stopped: %s" % row_states(driver)
        order = sorted(STOP_ORDER, key=lambda n: stopped_at[n])
        times = [stopped_at[n] for n in STOP_ORDER]
        assert times == sorted(times), "stop order seen in the page: %s" % order
        wait_for("the idle phase", lambda: driver.find_element(By.ID, "phase").text == "服务器已停止", 20)
        wait_for("the stop in the log", lambda: "网页控制台 127.0.0.1: 停止游戏服务器" in driver.find_element(By.ID, "log").text, 10)
        driver.save_screenshot(os.path.join(shots, "web-console-stopped%s.png" % suffix))
        # The same page on a phone's screen.
        driver.set_window_size(390, 844)
        time.sleep(0.5)
        driver.save_screenshot(os.path.join(shots, "web-console-phone%s.png" % suffix))
        width = driver.execute_script("return document.documentElement.scrollWidth")
        assert width <= 400, "the page is wider than a phone: %d" % width
        print("passed%s: logged in, saw 7 running, stopped them in order %s" % (" over HTTPS" if https else "", order))
        return 0
    finally:
        if driver is not None:
            driver.quit()
        if controller.poll() is None:
            controller.send_signal(signal.SIGTERM)
            try:
                controller.wait(30)
            except subprocess.TimeoutExpired:
                os.killpg(controller.pid, signal.SIGKILL)
                controller.wait()
        kill_standins(root)


def main():
    https = sys.argv[4:] == ["--https"]
    if len(sys.argv) != 4 + https:
        print(__doc__, file=sys.stderr)
        return 2
    helmhouse, standin, shots = (os.path.abspath(a) for a in sys.argv[1:4])
    with tempfile.TemporaryDirectory(prefix="helmhouse-web-") as work:
        try:
            return run(helmhouse, standin, os.path.abspath(shots), work, https)
        except AssertionError as e:
            traceback.print_exc()
            print("FAILED: %s" % e)
            return 1


if __name__ == "__main__":
    sys.exit(main())
