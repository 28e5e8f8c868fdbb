#!/usr/bin/env python3
# Drives the Wi-Fi transfer page in a real headless Chromium over the DevTools protocol
# (pipe transport, standard library only) and prints what it saw as one JSON object.
# Usage: wifi_page_driver.py CHROMIUM URL_WITH_KEY DOWNLOAD_DIR PROFILE_DIR UPLOAD_FILE...
#    or: wifi_page_driver.py CHROMIUM URL_WITH_KEY DOWNLOAD_DIR PROFILE_DIR --refusals=DOCUMENTS UPLOAD_FILE
# The second form walks the refusals: a delete in the read-only folder "Kept", then a delete and
# a listing while Documents is moved away, then an upload once it is back.
import fcntl
import json
import os
import select
import subprocess
import sys
import time

chromium, start_url, download_dir, profile = sys.argv[1:5]
uploads = sys.argv[5:]
documents = None
if uploads and uploads[0].startswith('--refusals='):
    documents = uploads.pop(0)[len('--refusals='):]
origin = start_url.split('/?')[0]

to_chrome_r, to_chrome_w = os.pipe()
from_chrome_r, from_chrome_w = os.pipe()
# Park the child's ends above 3 and 4 so that moving them there cannot clobber each other.
hi_in = fcntl.fcntl(to_chrome_r, fcntl.F_DUPFD, 50)
hi_out = fcntl.fcntl(from_chrome_w, fcntl.F_DUPFD, 50)


def child_fds():
    os.dup2(hi_in, 3)
    os.dup2(hi_out, 4)


proc = subprocess.Popen(
    [chromium, '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
     '--disable-background-networking', '--disable-component-update', '--disable-sync',
     '--disable-dev-shm-usage', '--user-data-dir=' + profile, '--remote-debugging-pipe', 'about:blank'],
    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
    preexec_fn=child_fds, pass_fds=(3, 4), close_fds=True)
for fd in (to_chrome_r, from_chrome_w, hi_in, hi_out):
    os.close(fd)

buf = b''
next_id = 0
events = []
session = None
result = {'ok': False}


def fail(msg):
    result['error'] = msg
    print(json.dumps(result))
    proc.kill()
    sys.exit(0)


def read_message(deadline):
    global buf
    while b'\0' not in buf:
        left = deadline - time.time()
        if left <= 0:
            return None
        r, _, _ = select.select([from_chrome_r], [], [], left)
        if not r:
            return None
        chunk = os.read(from_chrome_r, 1 << 20)
        if not chunk:
            fail('chromium closed the pipe')
        buf += chunk
    msg, buf = buf.split(b'\0', 1)
    return json.loads(msg)


def send(method, params=None, sess=True):
    global next_id
    next_id += 1
    msg = {'id': next_id, 'method': method, 'params': params or {}}
    if sess and session:
        msg['sessionId'] = session
    os.write(to_chrome_w, json.dumps(msg).encode() + b'\0')
    return next_id


def handle_event(m):
    if m.get('method') == 'Page.javascriptDialogOpening':
        result.setdefault('dialogs', []).append(m['params'].get('message'))
        send('Page.handleJavaScriptDialog', {'accept': True})
    events.append(m)


def call(method, params=None, sess=True, timeout=30):
    want = send(method, params, sess)
    deadline = time.time() + timeout
    while True:
        m = read_message(deadline)
        if m is None:
            fail('no answer to ' + method)
        if m.get('id') == want:
            if 'error' in m:
                fail(method + ': ' + json.dumps(m['error']))
            return m.get('result', {})
        if 'method' in m:
            handle_event(m)


def pump(seconds):
    deadline = time.time() + seconds
    while True:
        m = read_message(deadline)
        if m is None:
            return
        if 'method' in m:
            handle_event(m)


def js(expr, timeout=30):
    r = call('Runtime.evaluate', {'expression': expr, 'returnByValue': True, 'awaitPromise': True}, timeout=timeout)
    if 'exceptionDetails' in r:
        fail('script error: ' + json.dumps(r['exceptionDetails'])[:500])
    return r.get('result', {}).get('value')


def try_call(method, params, timeout=30):
    # Like call(), but an error answer (a page going away mid-navigation) is None.
    want = send(method, params)
    deadline = time.time() + timeout
    while True:
        m = read_message(deadline)
        if m is None:
            return None
        if m.get('id') == want:
            return m.get('result') if 'error' not in m else None
        if 'method' in m:
            handle_event(m)


def wait_for(expr, what, timeout=30):
    # Polls while pages come and go: a document without a body yet, or a context destroyed
    # by a navigation, counts as "not yet".
    guarded = '(() => { try { return !!(%s); } catch (e) { return false; } })()' % expr
    deadline = time.time() + timeout
    while time.time() < deadline:
        r = try_call('Runtime.evaluate', {'expression': guarded, 'returnByValue': True})
        if r and r.get('result', {}).get('value') is True:
            return
        pump(0.1)
    fail('timed out waiting for ' + what)


NAMES = "JSON.stringify([...document.querySelectorAll('#list li.entry a.name')].map(a => a.textContent))"

call('Browser.getVersion', sess=False, timeout=60)
target = call('Target.createTarget', {'url': 'about:blank'}, sess=False)['targetId']
session = call('Target.attachToTarget', {'targetId': target, 'flatten': True}, sess=False)['sessionId']
call('Browser.setDownloadBehavior', {'behavior': 'allow', 'downloadPath': download_dir, 'eventsEnabled': True},
     sess=False)
call('Page.enable')
call('Runtime.enable')

# Load: the address with the key; the listing appears.
call('Page.navigate', {'url': start_url})
wait_for("document.body && document.body.getAttribute('data-loaded')", 'the first listing')


def text_of(element_id):
    # null when the page has no such element
    return js("(document.getElementById('%s') || {textContent: null}).textContent" % element_id)


def delete_row(name):
    # The row's delete button, with the confirmation accepted; returns once the device
    # answered the delete and the listing that follows was asked for and answered or refused.
    js("window.__listed = 0; const o = XMLHttpRequest.prototype.open; XMLHttpRequest.prototype.open = function (m, u) {"
       " if (String(u).startsWith('/LIST.action')) this.addEventListener('loadend', () => window.__listed++);"
       " return o.apply(this, arguments); }; true")
    js("[...document.querySelectorAll('#list li.entry')].find(li => li.querySelector('a.name').textContent === "
       "%s).querySelector('button.delete').click(); true" % json.dumps(name))
    wait_for("window.__listed > 0", 'the listing after deleting ' + name)


def upload_all():
    # Chooses the files to upload in the page's file field and presses Upload.
    doc = call('DOM.getDocument')
    node = call('DOM.querySelector', {'nodeId': doc['root']['nodeId'], 'selector': '#files'})['nodeId']
    call('DOM.setFileInputFiles', {'nodeId': node, 'files': uploads})
    js("document.getElementById('uploadButton').click(); true")


def finish():
    result['ok'] = True
    print(json.dumps(result))
    try:
        call('Browser.close', sess=False, timeout=5)
    except SystemExit:
        pass
    proc.wait(timeout=10)
    sys.exit(0)


if documents is not None:
    # A delete the device refuses: the file stays, the page says why.
    js("[...document.querySelectorAll('#list li.entry a.name')].find(a => a.textContent === 'Kept').click(); true")
    wait_for("location.pathname === '/Kept/' && document.body.getAttribute('data-loaded')", 'the folder Kept')
    delete_row('kept.txt')
    result['readOnlyDelete'] = text_of('deleteStatus')
    result['readOnlyNames'] = json.loads(js(NAMES))
    result['readOnlyStatus'] = text_of('status')
    # Documents moved away: the delete and the listing say why, in the device's words.
    js("[...document.querySelectorAll('#crumbs a')].find(a => a.textContent === 'Documents').click(); true")
    wait_for("location.pathname === '/' && document.body.getAttribute('data-loaded')", 'the top folder')
    os.rename(documents, documents + '.away')
    try:
        delete_row('a.txt')
        result['awayDelete'] = text_of('deleteStatus')
        result['awayStatus'] = text_of('status')
        result['awayNames'] = json.loads(js(NAMES))
        result['awayList'] = text_of('list')
    finally:
        os.rename(documents + '.away', documents)
    # Back: the next listing (after an upload) clears the line.
    js("window.__listed = 0; true")
    upload_all()
    wait_for("document.getElementById('progressText').textContent.startsWith('Uploaded') && window.__listed > 0",
             'the upload and its listing', 60)
    result['backStatus'] = text_of('status')
    result['backNames'] = json.loads(js(NAMES))
    finish()
result['rootNames'] = json.loads(js(NAMES))
result['addressAfterLoad'] = js('location.pathname + location.search')
# A hostile name is text: no image element made from it, its handler never ran.
result['xssRan'] = js("window.__xss === 1")
result['foreignImages'] = js("[...document.querySelectorAll('img')].filter(i => !i.getAttribute('src').startsWith('/')).length")

# Enter a folder through its link, then download a file from it.
js("[...document.querySelectorAll('#list li.entry a.name')].find(a => a.textContent === 'Album').click(); true")
wait_for("location.pathname === '/Album/' && document.body.getAttribute('data-loaded')", 'the folder')
result['folderNames'] = json.loads(js(NAMES))
result['crumbs'] = js("document.getElementById('crumbs').textContent")
js("[...document.querySelectorAll('#list li.entry a.name')].find(a => a.textContent === 'inside.txt').click(); true")
deadline = time.time() + 30
while time.time() < deadline and not any(
        e.get('method') == 'Browser.downloadProgress' and e['params'].get('state') == 'completed' for e in events):
    pump(0.2)
result['downloaded'] = sorted(os.listdir(download_dir))

# Upload several files from the top folder, with the progress bar.
call('Page.navigate', {'url': origin + '/'})
wait_for("location.pathname === '/' && document.body.getAttribute('data-loaded')", 'the top folder again')
upload_all()
wait_for("document.getElementById('progressText').textContent.startsWith('Uploaded')", 'the upload', 60)
result['progressText'] = js("document.getElementById('progressText').textContent")
result['barWidth'] = js("document.getElementById('bar').style.width")
wait_for("JSON.parse(%s).length >= %d" % (NAMES, len(result['rootNames']) + len(uploads)), 'the new listing')
result['afterUpload'] = json.loads(js(NAMES))

# Delete with the confirmation accepted.
js("[...document.querySelectorAll('#list li.entry')].find(li => li.querySelector('a.name').textContent === "
   "'to-delete.txt').querySelector('button.delete').click(); true")
wait_for("!JSON.parse(%s).includes('to-delete.txt')" % NAMES, 'the delete')
result['afterDelete'] = json.loads(js(NAMES))
finish()
