#!/usr/bin/env python3
"""A user's day on the real program under Xvfb, driven only with X events, against Cyrus, the
SMTP sink, GNOME Keyring and the fake WebMail service.

Signs in; asks for remote images first in Settings and finds it in settings.json; reads a message
delivered with a remote image, its image held back until the page's button loads it through the
program's proxy; opens the conversation in a window of its own while new mail arrives with a
notification; replies in Markdown with a file attached through the file chooser and finds the
reply in Sent with its attachment; replies again and sees the reply join the open conversation
without opening it again; connects WebMail in Settings, snoozes a conversation and writes
a rule; schedules a message and calls it off back to Drafts, each pane's toast clear of its
controls; sends with undo and undoes it, its toast clear of the composer's form; sends a
saved message to its own address, finds it in the Inbox and the Drafts count equal to the drafts
listed; moves a message into a composer window and closes it into Drafts; quits with a draft open and finds the
draft on the server over JMAP; starts again signed in and signs out. Each state is read from the
kit's widget dump and kept as a screenshot, light and dark. It shares its helpers with user_road.py.

Usage: user_day.py VELMOR_MAIL_BINARY NOTIFICATION_CATCHER FAKE_WEBMAIL (the test programs beside
it). Exit 77 (skipped) without a display, xdotool or the peer.
"""
import base64
import ctypes
import datetime
import http.server
import json
import os
import re
import subprocess
import sys
import threading
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from user_road import (TIME_SCALE, check, count_text, fail, folder_named, in_theme,  # noqa: E402
                       row_subject, rows, run_road, scrolled_to, sign_in, sign_out, take_x_focus)


def open_folder(road, text):
    road.click(road.wait(f'the {text} folder', lambda: folder_named(road, text)).name)
    road.wait(f'the {text} list', lambda: text in (road.text_of('list-title') or ''))
    # Opening a folder empties the list and loads it again, the folder shown too: the rows of a
    # dump taken before the list came back are gone, and a click aimed at one reaches no row.
    road.settle()


def row_with(road, text):
    return next((w for w in rows(road) if text in row_subject(w)), None)


def composer_input_focused(road, name):
    return any(w.focused and (w.name == name or w.inside(name)) for w in road.widgets())


def type_into(road, name, text):
    road.click_input(name)
    road.type(text)
    road.wait(f'the text typed into #{name}', lambda: text.splitlines()[-1] in (road.text_of(name) or '')
              or composer_input_focused(road, name))


def write_message(road, subject, body):
    """A new message to the user's own address in the inline composer."""
    road.key('ctrl+n')
    road.wait_for('composer')
    type_into(road, 'composer-to', road.user)
    road.key('Return')
    type_into(road, 'composer-subject', subject)
    type_into(road, 'composer-body', body)
    road.wait('the subject in the composer', lambda: subject in (road.text_of('composer-subject') or ''))


def reply_with_an_attachment(road, title):
    """R answers the open conversation in Markdown with a file attached; Ctrl+Enter sends it,
    and it lands in Sent with its attachment."""
    attachment = os.path.join(road.temp, f'notes-{road.theme}.txt')
    with open(attachment, 'w', encoding='utf-8') as fh:
        fh.write('Notes for the trip.\n')
    road.click(road.wait('the conversation row', lambda: row_with(road, title)).name)
    road.wait('the list focused', lambda: road.find('conversation-list').focused)
    road.key('r')
    road.wait_for('composer')
    road.wait('the reply subject', lambda: title in (road.text_of('composer-subject') or ''))
    road.click_input('composer-body')
    # The text view's content is not in the dump: the keys after these reach it in order.
    road.type(f'**Thanks** for _this_, {road.label}')
    attach_by_typed_path(road, attachment)
    road.shot('day-reply')
    road.click_input('composer-body')
    road.key('ctrl+Return')
    road.wait('the composer gone after sending', lambda: not road.find('composer'), 30)
    # The send waits out the undo time before it leaves.
    road.wait('the undo strip gone', lambda: not road.find('undo-strip'), 30)
    open_folder(road, 'Sent')
    road.wait('the reply in Sent', lambda: row_with(road, title), 30)
    name = os.path.basename(attachment)
    road.wait('the attachment in the sent reply', lambda: any(name in names for names in road.jmap.attachment_names(title)),
              30)
    road.shot('day-reply-sent')


def reply_joins_the_open_conversation(road, title):
    """A reply sent from the open conversation joins it in the reader after the next refresh,
    without opening the conversation again."""
    open_folder(road, 'Inbox')
    road.click(road.wait('the conversation row', lambda: row_with(road, title)).name)
    count = road.wait('the message count', lambda: road.text_of('message-count'), 30)
    shown = int(count.split()[0])
    road.wait('the list focused', lambda: road.find('conversation-list').focused)
    road.key('r')
    road.wait_for('composer')
    road.click_input('composer-body')
    road.type(f'Joined {road.label}')
    road.key('ctrl+Return')
    road.wait('the composer gone after sending', lambda: not road.find('composer'), 30)
    road.wait('the undo strip gone', lambda: not road.find('undo-strip'), 30)
    check(road.find('reader'), 'the reader did not come back after sending')
    # The peer has no event stream: Refresh asks at once; the conversation is not clicked again.
    road.click('refresh')
    road.wait('the reply in the open conversation', lambda: road.text_of('message-count') == f'{shown + 1} messages', 60)
    road.shot('day-reply-joined')


def first_frame_row(road):
    """The web reader and the first of its top rows that crosses a message's frame: a run of one
    colour other than the page's over a third of its width, the same some rows further down (a
    filled box, not a rule). The frame is white in the light theme, and in the dark one a body
    without colours of its own sits in a frame of the theme's."""
    view, pixels = web_view_pixels(road)
    background = pixels[1][1]
    need = len(pixels[0]) // 3
    for r in range(len(pixels) - 6):
        start, length = longest_run(pixels[r], background)
        if length >= need and pixels[r + 6][start:start + length] == pixels[r][start:start + length]:
            return view, r
    return view, len(pixels)


def open_an_earlier_message(road):
    """The conversation's first message, read and so closed, opens with a click on its header
    and shows its body, which the page asks of the program only then: its frame is drawn above
    the frames of the messages after it."""
    def drawn():
        view, row = first_frame_row(road)
        return (view, row) if row < 320 else None
    view, before = road.wait('a message frame drawn', drawn, 30)
    road.point(view.xid, view.box[0] + view.box[2] // 2, view.box[1] + 22, 'click', '1')
    road.wait("the first message's body drawn", lambda: first_frame_row(road)[1] < before, 30)
    road.shot('day-earlier-message')


def toast_below(road, controls, stem):
    """The toast showing lies clear of controls, the scrolled area that holds a pane's controls."""
    toast = road.wait('the toast', lambda: next((w for w in road.widgets() if w.kind == 'AdwToastWidget'), None), 30)
    x, y, w, h = toast.box
    cx, cy, cw, ch = road.find(controls).box
    check(x + w <= cx or cx + cw <= x or y + h <= cy or cy + ch <= y,
          f'the toast {toast.box} lies over #{controls} {road.find(controls).box}')
    road.shot(stem)


def send_later_and_call_off(road):
    subject = f'later {road.label}'
    open_folder(road, 'Inbox')
    write_message(road, subject, 'For tomorrow.')
    road.click_until('send-later', 'the send-later panel', lambda: road.find('later-tomorrow-morning'))
    road.shot('day-send-later')
    road.click('later-tomorrow-morning')
    road.wait('the composer gone after scheduling', lambda: not road.find('composer'), 30)
    road.click_until('later', 'the Later pane', lambda: road.find('later-pane'))

    def scheduled():
        return next((w for w in road.widgets() if w.name.startswith('scheduled-') and subject in w.texts()), None)

    row = road.wait('the scheduled message', scheduled, 30)
    road.shot('day-later-pane')
    road.click('call-off-' + row.name[len('scheduled-'):])
    road.wait('the scheduled message called off', lambda: not scheduled(), 30)
    toast_below(road, 'later-scroll', 'day-later-toast')
    open_folder(road, 'Drafts')
    road.wait('the called-off message in Drafts', lambda: row_with(road, subject), 30)
    road.shot('day-called-off')


def send_and_undo(road):
    subject = f'undo {road.label}'
    open_folder(road, 'Inbox')
    write_message(road, subject, 'Not yet.')
    road.key('ctrl+Return')
    road.wait_for('undo-strip', 30)
    road.shot('day-undo-send')
    road.click('undo')
    road.wait('the undo strip gone', lambda: not road.find('undo-strip'), 30)
    # With the composer free, the undone message opens in it again.
    road.wait('the undone message in the composer', lambda: subject in (road.text_of('composer-subject') or ''), 30)
    toast_below(road, 'composer-form', 'day-undone-toast')
    road.shot('day-undone-send')
    road.click_input('composer-body')
    road.key('ctrl+End')
    road.type(' Later.')
    road.click('close')
    road.wait('the composer closed', lambda: not road.find('composer'), 30)
    open_folder(road, 'Drafts')
    road.wait('the closed message in Drafts', lambda: row_with(road, subject), 30)
    open_folder(road, 'Inbox')


def send_to_myself(road):
    """Ctrl+Enter sends a message to the signed-in address; once the undo delay is over it
    arrives in the Inbox, and the server goes on answering."""
    subject = f'to myself {road.label}'
    open_folder(road, 'Inbox')
    write_message(road, subject, 'A note to myself.')
    # Saved to Drafts first: the send then removes that copy.
    road.wait('the message saved to Drafts', lambda: road.text_of('save-status') == 'Saved to Drafts', 30)
    road.key('ctrl+Return')
    road.wait('the composer closed after sending', lambda: not road.find('composer'), 30)
    road.wait('the message to myself in the Inbox', lambda: row_with(road, subject), 120)
    road.shot('day-sent-to-myself')
    drafts_count_after_the_send(road, subject)


def drafts_count_after_the_send(road, subject):
    """Once the sent message's copy is gone from Drafts, the Drafts entry counts the conversations
    Drafts lists; nothing but opening the folder asks the server again."""
    open_folder(road, 'Drafts')
    road.wait('the sent message gone from Drafts', lambda: not row_with(road, subject), 30)

    def counts():
        badge = [t for t in folder_named(road, 'Drafts').texts() if t.isdigit()]
        listed = re.match(r'\d+', count_text(road))
        return int(badge[0]) if badge else 0, len(rows(road)), int(listed[0]) if listed else 0

    road.wait('the Drafts count to match the listed drafts', lambda: len(set(counts())) == 1, 20,
              lambda: 'count, rows, list total: %s' % (counts(),))
    road.shot('day-drafts-after-send')
    open_folder(road, 'Inbox')


class Jmap:
    """The user's account on Cyrus itself, seen from outside the program."""

    USING = ['urn:ietf:params:jmap:core', 'urn:ietf:params:jmap:mail']

    def __init__(self, road):
        self.address = road.user
        self.base = (os.environ.get('VELMOR_CYRUS_DIRECT_SERVER') or road.server).rstrip('/')
        token = base64.b64encode(f'{road.user}:{road.password}'.encode()).decode()
        self.auth = 'Basic ' + token
        session = self.request(self.base + '/jmap/')
        self.account = session['primaryAccounts']['urn:ietf:params:jmap:mail']
        self.api = self.absolute(session['apiUrl'])
        self.upload = self.absolute(session['uploadUrl'].replace('{accountId}', self.account))

    def absolute(self, url):
        return self.base + url if url.startswith('/') else url

    def request(self, url, body=None, kind='application/json'):
        req = urllib.request.Request(url, data=body, headers={'Authorization': self.auth, 'Content-Type': kind},
                                     method='POST' if body is not None else 'GET')
        with urllib.request.urlopen(req, timeout=30) as resp:
            return json.load(resp)

    def call(self, *calls):
        body = json.dumps({'using': self.USING, 'methodCalls': list(calls)}).encode()
        return self.request(self.api, body)['methodResponses']

    def newest(self, filter, properties):
        """The newest messages that filter keeps. Subjects are matched here, not by the server,
        whose search index may not have the newest message yet."""
        query = {'accountId': self.account, 'filter': filter, 'sort': [{'property': 'receivedAt', 'isAscending': False}],
                 'limit': 100}
        get = {'accountId': self.account, '#ids': {'resultOf': 'q', 'name': 'Email/query', 'path': '/ids'},
               'properties': ['subject', *properties]}
        return self.call(['Email/query', query, 'q'], ['Email/get', get, 'g'])[1][1].get('list', [])

    def drafts(self, subject):
        """The subjects of the newest drafts that hold subject."""
        return [e['subject'] for e in self.newest({'hasKeyword': '$draft'}, []) if subject in (e.get('subject') or '')]

    def attachment_names(self, subject):
        """The attachment names of each of the newest sent messages that hold subject."""
        return [[a.get('name') for a in e.get('attachments') or []]
                for e in self.newest({'notKeyword': '$draft'}, ['attachments']) if subject in (e.get('subject') or '')]

    def deliver(self, sender, subject, html):
        """A message from sender lands in the Inbox now, as the mail server delivers it."""
        raw = (f'From: {sender}\r\nTo: {self.address}\r\nSubject: {subject}\r\n'
               f'Date: {datetime.datetime.now(datetime.timezone.utc).strftime("%a, %d %b %Y %H:%M:%S +0000")}\r\n'
               f'Message-ID: <{time.time_ns()}@road.example.org>\r\nMIME-Version: 1.0\r\n'
               'Content-Type: text/html; charset=utf-8\r\n\r\n' + html + '\r\n').encode()
        blob = self.request(self.upload, raw, 'message/rfc822')['blobId']
        inbox = self.call(['Mailbox/query', {'accountId': self.account, 'filter': {'role': 'inbox'}}, 'm'])[0][1]['ids'][0]
        imported = self.call(['Email/import', {'accountId': self.account,
                                               'emails': {'e': {'blobId': blob, 'mailboxIds': {inbox: True}}}}, 'i'])
        check(imported[0][1].get('created'), f'the server did not take the delivered message: {imported}')


PNG = base64.b64decode(  # 1x1 transparent PNG
    'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==')


class ImageProxy:
    """The web proxy the program is started with: it answers every address with a small PNG and
    keeps the addresses asked for. Remote images reach the program only through it."""

    def __init__(self):
        self.asked = []
        asked = self.asked

        class Answer(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                asked.append(self.path)
                self.send_response(200)
                self.send_header('Content-Type', 'image/png')
                self.send_header('Content-Length', str(len(PNG)))
                self.end_headers()
                self.wfile.write(PNG)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Answer)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = f'http://127.0.0.1:{self.server.server_port}/'

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Helper:
    """A test program beside the road (the notification catcher, the fake WebMail service): the
    first line it prints, then every further line, until its input closes."""

    def __init__(self, *command):
        self.proc = subprocess.Popen(list(command), stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.first = self.proc.stdout.readline().strip()
        check(self.first, f'{os.path.basename(command[0])} did not start')
        self.lines = []
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for line in self.proc.stdout:
            self.lines.append(line.rstrip('\n'))

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(10)


def settings_file(road):
    path = os.path.join(road.temp, 'home-' + road.theme, 'config', 'velmor-mail', 'settings.json')
    try:
        with open(path, encoding='utf-8') as fh:
            return json.load(fh)
    except (OSError, ValueError):
        return {}


def ask_before_remote_images(road):
    """The user has remote images asked for first in Settings; the settings file keeps it."""
    road.click_until('settings', 'the settings pane', lambda: road.find('settings-pane'))
    scrolled_to(road, 'images-ask', 'settings-scroll')
    road.click('images-ask')
    road.wait('remote images asked for in the settings file', lambda: settings_file(road).get('remote_images_ask') is True)
    road.shot('day-settings')


def web_view_pixels(road):
    """The web reader's pixels as rows of (r, g, b), read from the window."""
    view = road.wait_for('reader-web-view')
    x, y, w, h = view.box
    # The bar is at the top of the page.
    h = min(h, 320)
    raw = subprocess.run(['import', '-window', str(view.xid), '-crop', f'{w}x{h}+{x}+{y}', '+repage', '-depth', '8',
                          'rgb:-'], check=True, capture_output=True).stdout
    check(len(raw) == w * h * 3, 'the web reader could not be read from the window')
    return view, [[tuple(raw[(r * w + c) * 3:(r * w + c) * 3 + 3]) for c in range(w)] for r in range(h)]


def longest_run(row, background):
    """(start, length) of the longest run of one colour other than background."""
    best, start = (0, 0), 0
    for i in range(1, len(row) + 1):
        if i == len(row) or row[i] != row[start]:
            if row[start] != background and i - start > best[1]:
                best = (start, i - start)
            start = i
    return best


def load_images_button(road):
    """Where the page's "Load images" button is drawn, in window coordinates: the first long
    border line of the page is the top of the bar that says images are hidden, and the first
    shorter line inside the bar is the top of its button."""
    view, pixels = web_view_pixels(road)
    background = pixels[1][1]
    width = len(pixels[0])
    for top, row in enumerate(pixels):
        start, length = longest_run(row, background)
        if length < min(width, 768) // 3:
            continue
        for r in range(top + 2, min(top + 24, len(pixels))):
            b_start, b_length = longest_run(pixels[r][start + 2:start + length - 2], background)
            if 24 <= b_length < length // 2:
                return view.xid, view.box[0] + start + 2 + b_start + b_length // 2, view.box[1] + r + 10
        break
    return None


def images_blocked_then_loaded(road):
    """A message with a remote image, delivered now: its image is held back until the user
    loads it with the page's button, and then it comes through the program's proxy."""
    subject = f'Photos {road.label}'
    image = f'http://pictures.example.org/{road.label.replace(" ", "-")}.png'
    road.jmap.deliver('Pat Remote <pat@example.org>', subject,
                      f'<p>The view from the top:</p><p><img src="{image}" width="240" height="160" alt="view"></p>')
    # The peer has no event stream: Refresh asks at once.
    road.click('refresh')
    row = road.wait('the delivered message in the list', lambda: row_with(road, subject), 60)
    road.click(row.name)
    road.wait('the message in the reader', lambda: subject in (road.text_of('reader-title') or ''), 30)
    button = road.wait('the "Load images" button drawn', lambda: load_images_button(road), 30)
    check(image not in road.images.asked, 'the remote image was fetched before the user asked for it')
    road.shot('day-images-blocked')
    road.point(*button, 'click', '1')
    road.wait('the remote image fetched', lambda: image in road.images.asked, 30)
    road.wait('the "Load images" bar gone', lambda: not load_images_button(road), 30)
    road.shot('day-images-loaded')
    return subject


def shown_windows(road):
    """The X windows the program shows, with their sizes."""
    found = subprocess.run(['xdotool', 'search', '--onlyvisible', '--pid', str(road.proc.pid)],
                           capture_output=True, text=True).stdout.split()
    sizes = {}
    for xid in found:
        info = subprocess.run(['xwininfo', '-id', xid], capture_output=True, text=True).stdout
        width, height = (re.search(rf'{k}: (\d+)', info) for k in ('Width', 'Height'))
        if width and height:
            sizes[int(xid)] = (int(width[1]), int(height[1]))
    return sizes


def chooser_window(road):
    """The file chooser's X window: the program's one large shown window without a dump (a
    tooltip has none either)."""
    dumped = {w.xid for w in road.widgets()}
    return next((xid for xid, (w, h) in shown_windows(road).items() if xid not in dumped and w >= 300 and h >= 200),
                None)


class ClientMessage(ctypes.Structure):
    _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong), ('send_event', ctypes.c_int),
                ('display', ctypes.c_void_p), ('window', ctypes.c_ulong), ('message_type', ctypes.c_ulong),
                ('format', ctypes.c_int), ('data', ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [('xclient', ClientMessage), ('pad', ctypes.c_long * 24)]


def ask_to_close(xid):
    """Asks the X window to close as a window manager does for its close button (there is no
    window manager under Xvfb, and xdotool's windowclose destroys the window instead)."""
    x = ctypes.CDLL('libX11.so.6')
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x.XOpenDisplay(None)
    check(display, 'the X display cannot be opened')
    event = XEvent()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = xid
    event.xclient.message_type = x.XInternAtom(display, b'WM_PROTOCOLS', 0)
    event.xclient.format = 32
    event.xclient.data[0] = x.XInternAtom(display, b'WM_DELETE_WINDOW', 0)
    x.XSendEvent(display, xid, 0, 0, ctypes.byref(event))
    x.XSync(display, 0)
    x.XCloseDisplay(display)


def extra_window_showing(road, name):
    """A dumped window besides the main one (the one with the sidebar) that shows #name."""
    def shows(root, wanted):
        return any(w.name == wanted and w.box for w in root.walk())

    return next((r for r in road.tree() if r.xid and shows(r, name) and not shows(r, 'sidebar')), None)


def close_window(road, window):
    """Closes the window as its close button does; its last dump goes, as the window went."""
    ask_to_close(window.xid)
    road.wait('the window closed', lambda: window.xid not in shown_windows(road), 30)
    for f in os.listdir(road.dump_dir):
        path = os.path.join(road.dump_dir, f)
        with open(path, encoding='utf-8', errors='replace') as fh:
            if f' xid={window.xid}' in fh.readline():
                os.remove(path)


def attach_by_typed_path(road, path):
    """The composer's attach control, the file chooser answered by typing the path."""
    road.click('attach')
    chooser = road.wait('the file chooser', lambda: chooser_window(road), 30)
    road.xdotool('windowraise', str(chooser), 'windowfocus', '--sync', str(chooser))
    road.key('ctrl+l')
    road.type(path)
    road.key('Return')
    name = os.path.basename(path)

    def uploaded():
        # Its remove control is open once the upload is done.
        chip = next((w for w in road.widgets() if w.name.startswith('remove-attachment') and not w.disabled), None)
        return chip and name in road.text_of('composer')

    road.wait(f'{name} attached and uploaded', uploaded, 30)
    take_x_focus(road)


def conversation_window_and_new_mail(road, subject):
    """The conversation opened in a window of its own from the row's menu; while that window has
    the focus, mail delivered now is announced by a notification and listed. The window closes."""
    road.click(road.wait('the conversation row', lambda: row_with(road, subject)).name, button=3)
    road.wait_for('menu-open-window')
    road.click('menu-open-window')
    window = road.wait('the conversation window', lambda: extra_window_showing(road, 'conversation-window'), 30)
    # Beside the main window, and with the keyboard focus, so that the main window is behind.
    road.xdotool('windowmove', '--sync', str(window.xid), '840', '0')
    road.xdotool('windowraise', str(window.xid), 'windowfocus', '--sync', str(window.xid))
    road.shot('day-conversation-window')
    arrived = f'Arrived {road.label}'
    road.jmap.deliver('Quinn Newcomb <quinn@example.net>', arrived, '<p>Fresh news.</p>')
    # The peer has no event stream: the main window's Refresh asks at once.
    road.click('refresh')
    road.wait('the new mail notification', lambda: any('Quinn Newcomb' in n or arrived in n for n in road.notes.lines),
              90)
    road.wait('the new conversation listed', lambda: row_with(road, arrived), 60)
    road.shot('day-new-mail')
    close_window(road, window)
    take_x_focus(road)
    return arrived


def composer_window(road):
    """A message moved from the inline composer into a window of its own; closing that window
    keeps the message in Drafts."""
    subject = f'window {road.label}'
    write_message(road, subject, 'Written in a window.')
    # The control waits while the draft is being saved.
    road.wait('New window open to a click', lambda: road.find('pop-out') and not road.find('pop-out').disabled, 30)
    road.click_until('pop-out', 'the composer window', lambda: extra_window_showing(road, 'composer'))
    window = extra_window_showing(road, 'composer')
    road.xdotool('windowmove', '--sync', str(window.xid), '840', '0')
    check(subject in ' '.join(w.text for w in window.walk()), 'the composer window does not hold the message')
    road.shot('day-composer-window')
    close_window(road, window)
    road.wait('the closed window\'s message on the server', lambda: subject in road.jmap.drafts(subject), 30)
    take_x_focus(road)


def webmail_saw(road, call, text=''):
    """Whether the fake WebMail service answered call ("METHOD /path") with text in its body."""
    return any(line.startswith(call) and text in line for line in road.webmail.lines)


def connect_webmail(road):
    """WebMail connected in Settings with its address; the mailbox's password opens it."""
    road.click_until('settings', 'the settings pane', lambda: road.find('settings-pane'))
    scrolled_to(road, 'webmail-address', 'settings-scroll')
    road.click_input('webmail-address')
    # The example address is a placeholder: the field holds no text to connect to.
    held = road.find('webmail-address').text
    check(not held, f'the address field holds {held!r}')
    road.type(road.webmail.first)
    road.wait('the address typed', lambda: road.text_of('webmail-address') == road.webmail.first)
    road.key('Return')
    road.wait('WebMail connected', lambda: road.find('webmail-connected'), 30)
    check(webmail_saw(road, 'POST /api/webmail/native/session'), 'WebMail was connected without signing in')
    road.shot('day-webmail-connected')


def snooze_a_conversation(road, subject):
    """H on a conversation offers the snooze times; one of them snoozes it through WebMail."""
    open_folder(road, 'Inbox')
    row = road.wait('the conversation row', lambda: row_with(road, subject))
    # H snoozes the conversation shown: a user presses it once the reader shows it.
    road.click_until(row.name, 'the conversation in the reader',
                     lambda: subject in (road.text_of('reader-title') or ''))
    road.wait('the list focused', lambda: road.find('conversation-list').focused)
    road.key('h')
    road.wait_for('pick-0')
    road.shot('day-snooze-times')
    road.click('pick-0')
    road.wait('the snooze sent to WebMail', lambda: webmail_saw(road, 'POST /api/webmail/snoozes'), 30)
    road.wait('the snoozed conversation out of the Inbox', lambda: not row_with(road, subject), 30)
    road.shot('day-snoozed')


def write_a_rule(road):
    """A rule written in the rules pane: it is saved to WebMail and listed."""
    name = f'Newsletters {road.label}'
    road.click_until('settings', 'the settings pane', lambda: road.find('settings-pane'))
    scrolled_to(road, 'open-rules', 'settings-scroll')
    road.click_until('open-rules', 'the rules', lambda: road.find('rules-form'))
    scrolled_to(road, 'rule-new', 'rules-scroll')
    road.click_until('rule-new', 'the rule editor', lambda: road.find('rule-editor'))
    scrolled_to(road, 'rule-name', 'rules-scroll')
    road.click_input('rule-name')
    road.type(name)
    scrolled_to(road, 'cond-0-value', 'rules-scroll')
    road.click_input('cond-0-value')
    road.type('newsletter')
    road.wait('the rule typed', lambda: road.text_of('rule-name') == name and road.text_of('cond-0-value') == 'newsletter')
    scrolled_to(road, 'act-read', 'rules-scroll')
    road.click('act-read')
    scrolled_to(road, 'rule-save', 'rules-scroll')
    road.shot('day-rule-editor')
    road.click('rule-save')
    road.wait('the rule saved to WebMail', lambda: webmail_saw(road, 'PUT /api/webmail/rules', name), 30,
              lambda: road.text_of('rules-notice'))
    road.wait('the rule listed', lambda: any(re.fullmatch(r'rule-\d+', w.name) and name in w.texts()
                                             for w in road.widgets()), 30)
    toast_below(road, 'rules-scroll', 'day-rule-toast')
    road.shot('day-rule-listed')


def quit_with_a_draft(road):
    subject = f'kept {road.label}'
    write_message(road, subject, 'Left open at quitting time.')
    road.shot('day-draft-open')
    road.key('ctrl+q')
    deadline = time.monotonic() + 30 * TIME_SCALE
    while road.proc.poll() is None and time.monotonic() < deadline:
        time.sleep(0.1)
    check(road.proc.poll() is not None, 'Ctrl+Q did not end the program')
    check(road.proc.returncode == 0, f'the program ended with status {road.proc.returncode} on Ctrl+Q')
    road.proc = None
    road.wait(f'the open draft {subject!r} on the server after quitting', lambda: subject in road.jmap.drafts(subject), 30)


def start_again_signed_in(road, theme):
    road.start(theme)
    road.wait_for('row-0', 30)
    take_x_focus(road)
    check(not road.find('server'), 'the program asks to sign in again')
    road.shot('day-signed-in-again')
    sign_out(road, 'day-signed-out')


def day_once(road, theme):
    def steps():
        road.jmap = Jmap(road)
        sign_in(road)
        ask_before_remote_images(road)
        title = images_blocked_then_loaded(road)
        arrived = conversation_window_and_new_mail(road, title)
        reply_with_an_attachment(road, title)
        reply_joins_the_open_conversation(road, title)
        open_an_earlier_message(road)
        connect_webmail(road)
        snooze_a_conversation(road, arrived)
        write_a_rule(road)
        send_later_and_call_off(road)
        send_and_undo(road)
        send_to_myself(road)
        composer_window(road)
        quit_with_a_draft(road)
        start_again_signed_in(road, theme)

    in_theme(road, theme, steps)


def whole_day(road):
    proxy = ImageProxy()
    road.images = proxy
    # Remote images go through this proxy; the Cyrus peer on loopback is reached directly.
    road.extra_env = {'HTTP_PROXY': proxy.url, 'http_proxy': None, 'HTTPS_PROXY': None, 'https_proxy': None,
                      'ALL_PROXY': None, 'all_proxy': None, 'NO_PROXY': None, 'no_proxy': None}
    road.notes = Helper(sys.argv[2])
    # WebMail takes the mailbox's own password, as the program tries it first.
    road.webmail = Helper(sys.argv[3], road.user, road.password)
    try:
        check(road.notes.first == 'ready', 'the notification catcher is not ready')
        for theme in ('light', 'dark'):
            day_once(road, theme)
    finally:
        road.webmail.close()
        road.notes.close()
        proxy.close()


if __name__ == '__main__':
    sys.exit(run_road(sys.argv[1], whole_day, "user's day passed"))
