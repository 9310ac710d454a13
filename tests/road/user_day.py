#!/usr/bin/env python3
"""A user's day on the real program under Xvfb, driven only with X events, against Cyrus.

Signs in, reads a conversation in the web reader, replies in Markdown and finds the reply in
Sent, schedules a message and calls it off back to Drafts, sends with undo and undoes it, quits
with a draft open and finds the draft on the server over JMAP, starts again signed in and signs
out. Each state is read from the kit's widget dump and kept as a screenshot, light and dark. It
shares its helpers with user_road.py.

Usage: user_day.py VELMOR_MAIL_BINARY. Exit 77 (skipped) without a display, xdotool or the peer.
"""
import base64
import json
import os
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from user_road import (TIME_SCALE, check, folder_named, in_theme, read_a_conversation, row_subject, rows,  # noqa: E402
                       run_road, sign_in, take_x_focus)


def open_folder(road, text):
    road.click(road.wait(f'the {text} folder', lambda: folder_named(road, text)).name)
    road.wait(f'the {text} list', lambda: text in (road.text_of('list-title') or ''))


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


def reply_in_markdown(road, title):
    """R answers the open conversation; Ctrl+Enter sends the Markdown reply, which lands in Sent."""
    road.click('reader-title')
    road.key('r')
    road.wait_for('composer')
    road.wait('the reply subject', lambda: title in (road.text_of('composer-subject') or ''))
    road.click_input('composer-body')
    # The text view's content is not in the dump: the keys after these reach it in order.
    road.type(f'**Thanks** for _this_, {road.label}')
    road.shot('day-reply')
    road.key('ctrl+Return')
    road.wait('the composer gone after sending', lambda: not road.find('composer'), 30)
    # The send waits out the undo time before it leaves.
    road.wait('the undo strip gone', lambda: not road.find('undo-strip'), 30)
    open_folder(road, 'Sent')
    road.wait('the reply in Sent', lambda: row_with(road, title), 30)
    road.shot('day-reply-sent')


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
    road.shot('day-undone-send')
    road.click_input('composer-body')
    road.key('ctrl+End')
    road.type(' Later.')
    road.click('close')
    road.wait('the composer closed', lambda: not road.find('composer'), 30)
    open_folder(road, 'Drafts')
    road.wait('the closed message in Drafts', lambda: row_with(road, subject), 30)
    open_folder(road, 'Inbox')


def jmap_drafts(road, subject):
    """The subjects of the user's drafts matching subject, as the server has them."""
    base = os.environ.get('VELMOR_CYRUS_DIRECT_SERVER') or road.server
    token = base64.b64encode(f'{road.user}:{road.password}'.encode()).decode()
    headers = {'Authorization': 'Basic ' + token, 'Content-Type': 'application/json'}

    def request(url, body=None):
        req = urllib.request.Request(url, data=body, headers=headers, method='POST' if body else 'GET')
        with urllib.request.urlopen(req, timeout=30) as resp:
            return json.load(resp)

    session = request(base.rstrip('/') + '/jmap/')
    account = session['primaryAccounts']['urn:ietf:params:jmap:mail']
    api = session['apiUrl']
    if api.startswith('/'):
        api = base.rstrip('/') + api
    calls = [['Email/query', {'accountId': account, 'filter': {'hasKeyword': '$draft', 'subject': subject}}, 'q'],
             ['Email/get', {'accountId': account, '#ids': {'resultOf': 'q', 'name': 'Email/query', 'path': '/ids'},
                            'properties': ['subject']}, 'g']]
    body = json.dumps({'using': ['urn:ietf:params:jmap:core', 'urn:ietf:params:jmap:mail'], 'methodCalls': calls})
    answer = request(api, body.encode())
    return [e.get('subject', '') for e in answer['methodResponses'][1][1].get('list', [])]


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
    check(subject in jmap_drafts(road, subject), f'the open draft {subject!r} is not on the server after quitting')


def start_again_signed_in(road, theme):
    road.start(theme)
    road.wait_for('row-0', 30)
    take_x_focus(road)
    check(not road.find('server'), 'the program asks to sign in again')
    road.shot('day-signed-in-again')
    road.click('sign-out')
    road.wait_for('server')
    road.shot('day-signed-out')


def day_once(road, theme):
    def steps():
        sign_in(road)
        title = read_a_conversation(road, 'day-reader')
        reply_in_markdown(road, title)
        send_later_and_call_off(road)
        send_and_undo(road)
        quit_with_a_draft(road)
        start_again_signed_in(road, theme)

    in_theme(road, theme, steps)


def whole_day(road):
    for theme in ('light', 'dark'):
        day_once(road, theme)


if __name__ == '__main__':
    sys.exit(run_road(sys.argv[1], whole_day, "user's day passed"))
