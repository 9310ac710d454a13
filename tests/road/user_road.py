#!/usr/bin/env python3
"""The user's road through the real program under Xvfb, driven only with X events.

Starts velmor-mail against the Cyrus peer with its settings, cache and keyring files in a
private temporary folder; signs in by typing, works the Inbox with the keys and the undo strip,
renames a folder through its right-click menu by typing at the end of its name, switches splits,
searches, closes the panes with Escape (also after a click on a pane's empty part or into one of
its inputs), goes from a composer's Subject into its body with Tab and signs out. It reads what
the window shows from the kit's widget dump (VELMOR_KIT_DUMP) and keeps a screenshot of
each state, in the light and the dark theme, under the tests' screenshot folder.

Usage: user_road.py VELMOR_MAIL_BINARY. Exit 77 (skipped) without Xvfb, xdotool or the peer.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

# Sanitizer builds run several times slower: scripts/test stretches every wait for them.
TIME_SCALE = float(os.environ.get('VELMOR_TIMEOUT_SCALE', '1') or 1)
# A click that did not take is made again, and counted with its cause, which the caller names
# when the program is known to lose such a click. With VELMOR_ROAD_STRICT=1 (scripts/test sets
# it) a click made again for no known cause fails the road.
STRICT = os.environ.get('VELMOR_ROAD_STRICT') == '1'
# The Cyrus user whose mailbox only the roads use (scripts/test-services makes it).
ROAD_USER = 'grace@example.test'

SKIP = 77
LINE = re.compile(r'^(?P<indent> *)(?P<kind>\S+)(?: #(?P<name>\S+))?(?: "(?P<text>.*?)")?(?P<flags>(?: cut| focused| disabled| selected)*)'
                  r'(?: @(?P<x>-?\d+),(?P<y>-?\d+) (?P<w>\d+)x(?P<h>\d+))?(?: xid=(?P<xid>\d+))?$', re.S)
# A line that opens a text: the text may go on over the next lines (a label of several lines).
OPENS_TEXT = re.compile(r'^ *\S+(?: #\S+)? "')


class Widget:
    def __init__(self, match, xid, parent):
        self.kind = match['kind']
        self.name = match['name'] or ''
        self.text = match['text'] or ''
        self.focused = 'focused' in match['flags']
        self.disabled = 'disabled' in match['flags']
        self.cut = 'cut' in match['flags']
        self.selected = 'selected' in match['flags']
        self.box = tuple(int(match[k]) for k in 'xywh') if match['x'] is not None else None
        self.xid = xid
        self.parent = parent
        self.children = []

    def texts(self):
        out = [self.text] if self.text else []
        for c in self.children:
            out += c.texts()
        return out

    def walk(self):
        yield self
        for c in self.children:
            yield from c.walk()

    def inside(self, name):
        w = self.parent
        while w:
            if w.name == name:
                return True
            w = w.parent
        return False


def parse(text):
    roots, stack, unfinished = [], [], ''
    for line in text.split('\n'):
        if unfinished:
            # A line of a text goes on it; a line that stands as a widget of its own starts anew.
            # Every widget but the window is indented: an unindented line ("Hello,") is text.
            joined = unfinished + '\n' + line
            if LINE.match(joined) or not LINE.match(line) or not line.startswith(' '):
                line = joined
        m = LINE.match(line)
        if not m:
            unfinished = line if OPENS_TEXT.match(line) else ''
            continue
        unfinished = ''
        depth = len(m['indent']) // 2
        del stack[depth:]
        parent = stack[-1] if stack else None
        xid = int(m['xid']) if m['xid'] else (parent.xid if parent else None)
        w = Widget(m, xid, parent)
        (parent.children if parent else roots).append(w)
        stack.append(w)
    return roots


class Road:
    def __init__(self, binary, server, user, password):
        self.binary, self.server, self.user, self.password = binary, server, user, password
        self.temp = tempfile.mkdtemp(prefix='velmor-road-')
        self.dump_dir = os.path.join(self.temp, 'dump')
        os.makedirs(self.dump_dir)
        self.shots = os.environ.get('VELMOR_SCREENSHOT_DIR') or os.path.join(os.getcwd(), 'screenshots')
        os.makedirs(self.shots, exist_ok=True)
        self.proc = None
        self.log = open(os.path.join(self.temp, 'program.log'), 'wb')
        self.began = time.monotonic()
        # Variables the program is started with beyond the tests' own (None takes one away).
        self.extra_env = {}
        # (#name, cause or None) of every click made again, and how often.
        self.repeats = {}

    def start(self, theme, lang=None):
        env = dict(os.environ)
        home = os.path.join(self.temp, 'home-' + theme + (lang or ''))
        for var, sub in (('HOME', ''), ('XDG_CONFIG_HOME', 'config'), ('XDG_DATA_HOME', 'data'), ('XDG_CACHE_HOME', 'cache')):
            env[var] = os.path.join(home, sub)
            os.makedirs(env[var], exist_ok=True)
        env['VELMOR_KIT_DUMP'] = self.dump_dir
        env['VELMOR_MAIL_LOG'] = 'info'
        env['ADW_DEBUG_COLOR_SCHEME'] = 'prefer-dark' if theme == 'dark' else 'prefer-light'
        if lang:
            env['VELMOR_MAIL_LANG'] = lang
        for var, value in self.extra_env.items():
            if value is None:
                env.pop(var, None)
            else:
                env[var] = value
        for f in os.listdir(self.dump_dir):
            os.remove(os.path.join(self.dump_dir, f))
        self.proc = subprocess.Popen([self.binary], env=env, stdout=self.log, stderr=self.log)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None

    # ---- what the window shows ----
    def tree(self):
        roots = []
        for f in sorted(os.listdir(self.dump_dir)):
            if f.endswith('.txt'):
                with open(os.path.join(self.dump_dir, f), encoding='utf-8', errors='replace') as fh:
                    roots += parse(fh.read())
        return roots

    def widgets(self):
        for r in self.tree():
            yield from r.walk()

    def find(self, name):
        for w in self.widgets():
            # A window's dump can be caught before its X window is named: such a part waits.
            if w.name == name and w.box and w.box[2] > 0 and w.xid:
                return w
        return None

    def wait(self, what, check, limit=20, why=None):
        """Waits for check() to hold; a failure says what why() gives (what the window said)."""
        deadline = time.monotonic() + limit * TIME_SCALE
        while time.monotonic() < deadline:
            if self.proc and self.proc.poll() is not None:
                fail(f'the program ended (status {self.proc.returncode}) while waiting for {what}')
            found = check()
            if found:
                return found
            time.sleep(0.1)
        self.shot('failed-' + re.sub(r'\W+', '-', what))
        fail(f'timed out waiting for {what}' + (f' ({why()})' if why else ''))

    def wait_for(self, name, limit=20):
        return self.wait(f'#{name}', lambda: self.find(name), limit)

    def text_of(self, name):
        w = self.find(name)
        return ' '.join(w.texts()) if w else None

    # ---- X events ----
    def xdotool(self, *args):
        subprocess.run(['xdotool', *args], check=True, stdout=subprocess.DEVNULL)

    def click(self, name, button=1, at=None):
        w = self.wait_for(name)
        x, y, width, height = w.box
        px, py = (x + at[0], y + at[1]) if at else (x + width // 2, y + height // 2)
        # Other tests' windows may share the display: this one goes on top first.
        self.xdotool('windowraise', str(w.xid))
        self.point(w.xid, px, py, 'click', str(button))
        return w

    def point(self, xid, x, y, *then):
        """Moves the pointer onto (x, y) of the window, then does `then` there. Its last step is
        always a move of one pixel: --sync waits for the pointer to move, and on the spot where
        it already is it would wait out its whole time."""
        self.xdotool('mousemove', '--window', str(xid), str(x + 1), str(y),
                     'mousemove', '--sync', '--window', str(xid), str(x), str(y), *then)

    def repeat(self, name, cause):
        """Counts a click on #name made again because the last one did not take."""
        self.repeats[(name, cause)] = self.repeats.get((name, cause), 0) + 1
        print(f'#{name} clicked again: {cause or "no known cause"}', flush=True)
        if STRICT and not cause:
            self.shot('lost-click-' + name)
            fail(f'a click on #{name} did not take, for no known cause')

    def tell_repeats(self):
        """Prints the clicks made again, by target and cause."""
        total = sum(self.repeats.values())
        print(f'clicks made again: {total}', flush=True)
        for (name, cause), count in sorted(self.repeats.items(), key=lambda item: (item[0][0], item[0][1] or '')):
            print(f'  #{name} x{count}: {cause or "no known cause"}', flush=True)

    def click_input(self, name, cause=None):
        """Clicks a text input and waits until it has the keyboard focus, so that typing never
        reaches the window's own keys; a click that does not give it the focus is made again
        (see `repeat`), `cause` saying why it may be lost."""
        def focused():
            return any(w.focused and (w.name == name or w.inside(name)) for w in self.widgets())

        for attempt in range(3):
            if attempt:
                self.repeat(name, cause)
            self.click(name)
            deadline = time.monotonic() + 3 * TIME_SCALE
            while time.monotonic() < deadline:
                if focused():
                    return
                time.sleep(0.1)
        self.wait(f'#{name} focused', focused, limit=1)

    def click_until(self, name, what, check, cause=None):
        """Clicks #name until check() holds: a click that did not take is made again (see
        `repeat`), `cause` saying why it may be lost, where a slow run would otherwise wait for
        it in vain."""
        for attempt in range(3):
            if attempt:
                self.repeat(name, cause)
            self.click(name)
            # Long enough for a loaded machine to answer the click: #name may be a toggle, and a
            # second click on a slow answer would undo the first.
            deadline = time.monotonic() + 10 * TIME_SCALE
            while time.monotonic() < deadline:
                if check():
                    return
                time.sleep(0.1)
            self.settle()
            if check():
                return
        self.wait(what, check, limit=1)

    def key(self, *combos):
        for c in combos:
            self.xdotool('key', '--clearmodifiers', c)
            time.sleep(0.05)

    def type(self, text):
        self.xdotool('type', '--delay', '15', text)

    def settle(self):
        """Waits until the dump has not changed for a moment."""
        last, since = None, time.monotonic()
        deadline = since + 10
        while time.monotonic() < deadline:
            now = ''.join(w.kind + w.name + w.text for w in self.widgets())
            if now != last:
                last, since = now, time.monotonic()
            elif time.monotonic() - since > 0.5:
                return
            time.sleep(0.1)

    def shot(self, stem):
        self.settle()
        path = os.path.join(self.shots, f'road-{stem}-{self.theme}.png')
        subprocess.run(['import', '-window', 'root', path], check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # When each state was reached: a slow step shows in the test's output.
        print(f'{time.monotonic() - self.began:7.1f} s  {stem} ({self.theme})', flush=True)


def fail(message):
    raise AssertionError(message)


def check(cond, message):
    if not cond:
        fail(message)


def take_x_focus(road):
    window = road.wait('the main window', lambda: next((w for w in road.tree() if w.kind == 'GtkWindow' and w.xid), None))
    road.xdotool('windowraise', str(window.xid), 'windowfocus', '--sync', str(window.xid))


def type_credentials(road):
    road.type(road.server)
    road.key('Tab')
    road.type(road.user)
    road.key('Tab')
    road.type(road.password)
    road.wait('the password typed', lambda: road.text_of('password') == '(hidden)')
    check(all(road.password not in w.text for w in road.widgets()), 'the widget dump shows the password')
    road.key('Return')
    road.wait_for('row-0', 30)


def sign_in(road):
    road.wait_for('server')
    take_x_focus(road)
    road.wait('the server input focused at start', lambda: road.find('server').focused or
              any(w.focused and w.inside('server') for w in road.widgets()))
    road.shot('sign-in')
    type_credentials(road)


def rows(road):
    return sorted((w for w in road.widgets() if re.fullmatch(r'row-\d+', w.name) and w.box and w.box[3] > 0),
                  key=lambda w: w.box[1])


def row_subject(w):
    return ' '.join(w.texts())


def count_text(road):
    return road.text_of('list-count') or ''


def work_the_inbox(road):
    first = road.wait_for('row-0')
    subject = row_subject(first)
    road.click('row-0')
    road.key('x')
    road.wait('the batch bar', lambda: road.find('batch-label'))
    label = road.find('batch-label')
    check(not any(w.cut for w in label.walk()) and road.text_of('batch-label').startswith('1 '),
          f'the batch label is cut: {road.text_of("batch-label")!r}')
    inside(road, 'batch-bar', 'list-column')
    road.shot('ticked')
    before = count_text(road)
    road.key('e')
    road.wait('the undo strip', lambda: road.find('undo'))
    road.wait('the archived row gone', lambda: all(row_subject(w) != subject for w in rows(road)))
    after = road.wait('the count to follow the move', lambda: count_text(road) != before and count_text(road))
    check(int(after.split()[0]) == int(before.split()[0]) - 1, f'the count went from {before!r} to {after!r}')
    road.shot('archived')
    road.click('undo')
    road.wait('the row back', lambda: any(row_subject(w) == subject for w in rows(road)))
    road.wait('the count back', lambda: count_text(road) == before)
    road.wait('the list focused again', lambda: road.find('conversation-list').focused)
    road.shot('undone')
    # The list keys work again at once: E archives the open conversation.
    road.key('e')
    road.wait('E to archive again', lambda: count_text(road) == after)
    road.shot('archived-again')


def ticked_rows(road):
    """The names of the rows whose tick box is ticked (it holds the check mark)."""
    return {w.name.replace('check', 'row') for w in road.widgets()
            if re.fullmatch(r'check-\d+', w.name) and w.children}


def tick_then_shift_click(road):
    """A Ctrl+click ticks a row and a shift-click aimed where the user saw a row further down
    ends the range there: the batch bar appearing above the rows moves none of them."""
    shown = [w for w in rows(road)][:4]
    check(len(shown) == 4, f'the Inbox shows {len(shown)} rows')
    first, last = shown[0], shown[-1]
    seen = last.box
    x, y = first.box[0] + first.box[2] // 2, first.box[1] + first.box[3] // 2
    road.xdotool('windowraise', str(first.xid))
    road.point(first.xid, x, y, 'keydown', 'ctrl', 'click', '1', 'keyup', 'ctrl')
    road.wait('the batch bar', lambda: road.find('batch-label') and first.name in ticked_rows(road))
    road.point(last.xid, seen[0] + seen[2] // 2, seen[1] + seen[3] // 2, 'keydown', 'shift', 'click', '1', 'keyup', 'shift')
    index = lambda name: int(name.split('-')[1])
    want = {f'row-{i}' for i in range(index(first.name), index(last.name) + 1)}
    # The range ends at the row aimed at: every row up to it ticked, none below it.
    road.wait('the range ticked up to the row under the pointer',
              lambda: want <= ticked_rows(road) and all(index(n) <= index(last.name) for n in ticked_rows(road)),
              why=lambda: f'ticked {sorted(ticked_rows(road))}, aimed at {last.name}')
    check(road.find(last.name).box == seen, f'#{last.name} moved from {seen} to {road.find(last.name).box}')
    road.shot('shift-ticked')
    road.click('batch-clear')
    road.wait('the ticks cleared', lambda: not road.find('batch-label'))


def click_under_a_toast(road):
    """While a toast shows, a click on the reader's toolbar lands on the button aimed at: the
    toast floats over the message and moves nothing."""
    road.click(road.wait_for('row-0').name)
    road.wait('the reader', lambda: road.find('reader') and road.find('star'))
    road.key('e')
    road.click(road.wait_for('undo').name)
    road.wait('the toast of the undo', lambda: any(t.kind == 'AdwToastWidget' for t in road.widgets()))
    # The undo reloads the list as its toast comes: the click waits for that to end.
    road.settle()
    star = road.wait_for('star')
    before = road.text_of('star')
    road.click_until('star', 'the star toggled by the click', lambda: road.text_of('star') not in (None, before))
    check(any(t.kind == 'AdwToastWidget' for t in road.widgets()), 'the toast went before the click could be checked')
    check(road.find('star').box[:2] == star.box[:2], f'the star button moved from {star.box} to {road.find("star").box}')
    road.shot('toast-click')
    road.click('star')
    road.wait('the star back', lambda: road.text_of('star') == before)


def rename_a_folder(road):
    road.click('new-folder')
    road.click_input('folder-name')
    road.type(f'trip {road.label}')
    road.click('folder-save')
    folder = road.wait('the new folder', lambda: next((w for w in road.widgets() if re.fullmatch(r'folder-\d+', w.name)
                                                         and f'trip {road.label}' in w.texts()), None))
    before = road.wait("the new folder's count", lambda: count_text(road))

    def open_rename(shots):
        road.click(folder.name, button=3)
        road.wait('the folder menu', lambda: road.find('rename-folder'))
        if shots:
            road.shot('folder-menu')
        road.click('rename-folder')
        # Rename gives the name the keys, the caret at its end: no click is needed to type there.
        road.wait('the name focused by Rename', lambda: focused_in(road, 'folder-name')
                  and road.text_of('folder-name') == f'trip {road.label}')
        if shots:
            road.shot('folder-rename')

    open_rename(True)
    # Typed and dropped with Escape: the name stays as it was. Each key is a list command were it
    # to reach the list: C composes, ? shows the shortcuts.
    road.type(' c?')
    road.wait('the typing kept at the end', lambda: road.text_of('folder-name') == f'trip {road.label} c?',
              why=lambda: repr(road.text_of('folder-name')))
    check(not road.find('composer') and not road.find('shortcuts-pane'), 'typing the name ran a list command')
    road.key('Escape')
    road.wait('the editor closed by Escape', lambda: not road.find('folder-name'))
    road.wait('the list focused after Escape', lambda: road.find('conversation-list').focused)
    open_rename(False)
    road.type(' done')
    road.wait('the typing kept at the end', lambda: road.text_of('folder-name') == f'trip {road.label} done',
              why=lambda: repr(road.text_of('folder-name')))
    road.key('Return')
    road.wait('the renamed folder', lambda: any(f'trip {road.label} done' in w.texts() for w in road.widgets()
                                                if re.fullmatch(r'folder-\d+', w.name)))
    check(count_text(road) == before, f'typing the name moved mail: the count went from {before!r} to {count_text(road)!r}')
    road.shot('folder-renamed')


def shown_or_nudged(road, name, container):
    """#name and #container shown. Under Xvfb without a window manager, GTK now and then leaves
    a part it just added unplaced (in the tree, 0x0) until the window is configured again; a
    one-pixel resize and back brings the layout, and the road says that it had to."""
    def both():
        return road.find(name) and road.find(container)

    deadline = time.monotonic() + 5 * TIME_SCALE
    while time.monotonic() < deadline:
        if both():
            return
        time.sleep(0.1)
    unplaced = next((w for w in road.widgets() if w.name == name and w.box and w.box[2] == 0), None)
    if unplaced:
        print(f'#{name} was in the window unplaced: the window is resized to lay it out', flush=True)
        x, y, width, height = next(w for w in road.tree() if w.kind == 'GtkWindow').box
        xid = str(unplaced.xid)
        road.xdotool('windowsize', '--sync', xid, str(width + 1), str(height))
        road.xdotool('windowsize', '--sync', xid, str(width), str(height))
    road.wait(f'#{name} inside #{container}', both)


def inside(road, name, container):
    """Every shown part of #name lies within #container's width."""
    shown_or_nudged(road, name, container)
    outer = road.find(container)
    w = road.find(name)
    check(outer and w, f'#{name} or #{container} is not shown')
    right = outer.box[0] + outer.box[2] + 1
    for part in w.walk():
        if part.box and part.box[2] > 0:
            check(part.box[0] + part.box[2] <= right, f'{part.kind} #{part.name} "{part.text}" of #{name} runs past #{container}')
            check(not part.cut, f'{part.kind} "{part.text}" of #{name} is cut')


def folder_named(road, text):
    return next((w for w in road.widgets() if re.fullmatch(r'folder-\d+', w.name) and text in w.texts()), None)


def folder_error(road):
    """A refused folder name shows its error inside the sidebar, Save still in reach."""
    road.click('new-folder')
    road.click_input('folder-name')
    road.type(f'trip {road.label} done')
    road.click('folder-save')
    road.wait_for('folder-error')
    inside(road, 'folder-editor', 'sidebar')
    inside(road, 'folder-save', 'sidebar')
    road.shot('folder-error')
    road.click('folder-cancel')


def empty_confirmation(road):
    """Trash with a conversation in it: the Empty confirmation wraps within the list column."""
    road.click('folder-0')
    road.click('row-0')
    road.key('numbersign')
    road.wait('the undo strip', lambda: road.find('undo'))
    road.click(road.wait('the Trash folder', lambda: folder_named(road, 'Trash')).name)
    # The Inbox's rows can still be in the last picture: wait for Trash's own.
    road.wait('the Trash list', lambda: 'Trash' in (road.text_of('list-title') or '') and road.find('empty-folder'))
    road.settle()
    road.click_until('empty-folder', '#empty-confirm', lambda: road.find('empty-confirm'))
    inside(road, 'empty-confirmation', 'list-column')
    road.shot('empty-confirmation')
    road.click('empty-cancel')
    road.wait('the confirmation gone', lambda: not road.find('empty-confirmation'))


def last_split_and_search(road):
    road.click('folder-0')
    tabs = road.wait('the split tabs', lambda: [w for w in road.widgets() if re.fullmatch(r'split-\d+', w.name)])
    last = max(tabs, key=lambda w: int(w.name.split('-')[1]))
    strip = road.wait_for('split-tabs')
    # Tabs beyond the column's edge scroll into it with the wheel.
    for _ in range(8):
        last = road.wait_for(last.name)
        if last.box[0] + last.box[2] <= strip.box[0] + strip.box[2] + 1:
            break
        road.point(strip.xid, strip.box[0] + strip.box[2] // 2, strip.box[1] + strip.box[3] // 2, 'click', '7')
        road.settle()
    check(last.box[0] + last.box[2] <= strip.box[0] + strip.box[2] + 1,
          f'the last split tab {road.text_of(last.name)!r} cannot be reached: {last.box} in {strip.box}')
    road.click(last.name)
    road.wait('the list of the last split', lambda: road.find('conversation-list'))
    road.shot('last-split')
    road.click_input('search')
    road.type('Build')
    road.key('Return')
    road.wait('the search results', lambda: road.text_of('list-title') == 'Search results')
    road.shot('search')
    road.key('ctrl+a', 'BackSpace')
    road.wait('the search cleared', lambda: road.text_of('list-title') == 'Inbox' and focused_in(road, 'search'))
    road.key('Return')
    road.wait('the list focused by Enter on the empty box', lambda: road.find('conversation-list').focused)


def focused_in(road, name):
    return any(w.focused and (w.name == name or w.inside(name)) for w in road.widgets())


def walked_into(road, name, key):
    """Presses key until the keyboard focus is inside #name, as a keyboard user walks there."""
    for _ in range(30):
        if focused_in(road, name):
            return
        road.key(key)
        road.settle()
    check(focused_in(road, name), f'{key} never reached #{name}')


def show_the_inbox(road):
    """The Inbox's first split, whose rows the steps after the last split's empty list need. Its
    tab may lie scrolled out of the strip (a click there lands on the sidebar), so the split key
    steps back to it."""
    road.click('folder-0')
    tabs = road.wait('the split tabs', lambda: [w for w in road.widgets() if re.fullmatch(r'split-\d+', w.name)])
    road.wait('the list focused', lambda: road.find('conversation-list').focused)
    road.key(*['bracketleft'] * len(tabs))
    # The keys reach the program later than they are sent: the rows and count of a split they
    # pass on the way are no measure of the first's.
    road.wait('the first split shown', lambda: getattr(road.find('split-0'), 'selected', False))
    road.click(road.wait_for('row-0').name)


def edit_the_search(road):
    """Typing in the search box stays there: a new query over the selected old one, the box
    backspaced empty and typed on. No conversation moves, no composer opens."""
    show_the_inbox(road)
    before = count_text(road)
    road.click_input('search')
    road.type('Build')
    road.key('Return')
    road.wait('the search results', lambda: road.text_of('list-title') == 'Search results')
    # The letters of archive, reply, reply-all, forward and compose: none may reach the list.
    road.key('ctrl+a')
    road.type('create far')
    road.wait('the new query in the box', lambda: road.text_of('search') == 'create far',
              why=lambda: repr(road.text_of('search')))
    check(road.text_of('list-title') == 'Search results', 'the replaced query ended the search')
    road.key(*['BackSpace'] * len('create far'))
    road.wait('the search ended by the empty box', lambda: road.text_of('list-title') == 'Inbox')
    road.type('after')
    road.wait('the typing still in the box', lambda: road.text_of('search') == 'after' and focused_in(road, 'search'),
              why=lambda: repr(road.text_of('search')))
    road.shot('search-edited')
    check(not road.find('composer'), 'a letter typed into the search box opened the composer')
    check(count_text(road) == before, f'the Inbox count went from {before!r} to {count_text(road)!r}')
    road.key('ctrl+a', 'BackSpace', 'Return')
    road.wait('the list focused by Enter on the empty box', lambda: road.find('conversation-list').focused)


def menu_keys(road):
    """Shift+F10 opens the open row's menu from the list and the shown folder's from the sidebar."""
    show_the_inbox(road)
    road.wait('the list focused', lambda: road.find('conversation-list').focused)
    road.key('shift+F10')
    road.wait('the row menu', lambda: road.find('menu-reply'))
    road.shot('menu-key-row')
    road.key('Escape')
    road.wait('the row menu closed', lambda: not road.find('menu-reply'))
    # Shift+Tab walks back from the list into the sidebar.
    walked_into(road, 'sidebar', 'shift+Tab')
    road.key('shift+F10')
    road.wait('the folder menu', lambda: road.find('new-subfolder'))
    road.shot('menu-key-folder')
    road.key('Escape')
    road.wait('the folder menu closed', lambda: not road.find('new-subfolder'))


def scrolled_to(road, name, scroller):
    """#name scrolled with the wheel into #scroller's view, and come to rest there (a click on
    a part still gliding lands beside it)."""
    for _ in range(20):
        w, view = road.wait_for(name), road.wait_for(scroller)
        if view.box[1] <= w.box[1] and w.box[1] + w.box[3] <= view.box[1] + view.box[3]:
            boxes = set()
            for _ in range(4):
                time.sleep(0.2)
                boxes.add(road.wait_for(name).box)
            if boxes == {w.box}:
                return
            continue
        road.point(view.xid, view.box[0] + view.box[2] // 2, view.box[1] + view.box[3] // 2,
                   'click', '--repeat', '3', '5' if w.box[1] > view.box[1] else '4')
        deadline = time.monotonic() + 2 * TIME_SCALE
        while time.monotonic() < deadline and road.wait_for(name).box == w.box:
            time.sleep(0.1)
    fail(f'#{name} cannot be scrolled into #{scroller}')


def escape_closes_the_panes(road):
    """With the focus on a control of the Settings, Rules or Source pane, the mail keys still
    work: Escape closes each, while a focused switch keeps Enter and the source text Ctrl+A."""
    show_the_inbox(road)
    road.click_until('settings', 'the settings pane', lambda: road.find('settings-pane'))
    road.click('signature-new')
    road.wait('the switch focused by the click', lambda: road.find('signature-new').focused)
    road.key('Return')
    road.settle()
    check(road.find('settings-pane') and road.find('signature-new').focused,
          'Enter on a focused switch left the settings pane')
    road.shot('settings-keys')
    road.key('Escape')
    road.wait('the settings closed by Escape', lambda: not road.find('settings-pane'))

    # A click on the pane's empty part, then into one of its inputs: Escape still steps back.
    for target, at in (('settings-pane', (8, 8)), ('signature-input', None)):
        road.click_until('settings', 'the settings pane', lambda: road.find('settings-pane'))
        if at:
            road.click(target, at=at)
        else:
            scrolled_to(road, target, 'settings-scroll')
            road.click_input(target)
        road.settle()
        road.key('Escape')
        road.wait(f'the settings closed by Escape after a click on #{target}', lambda: not road.find('settings-pane'))
        check(not road.find('composer') and not road.find('batch-label'), 'Escape ran another command')

    road.click_until('settings', 'the settings pane', lambda: road.find('settings-pane'))
    scrolled_to(road, 'open-rules', 'settings-scroll')
    road.click_until('open-rules', 'the rules pane', lambda: road.find('rules-pane'))
    # The keyboard user's way into the pane.
    walked_into(road, 'rules-pane', 'Tab')
    road.key('Escape')
    road.wait('the rules closed by Escape', lambda: not road.find('rules-pane'))

    road.click_until('reader-more', 'the More menu', lambda: road.find('more-original'))
    road.click_until('more-original', 'the source', lambda: road.find('source-text'))
    # The source's lines read as widgets of their own in the dump, so its label is not found
    # there: the click goes to the text's first line, and the list no longer has the focus.
    road.click('source-text', at=(24, 8))
    road.wait('the source text focused by the click', lambda: not road.find('conversation-list').focused)
    road.key('ctrl+a')
    road.settle()
    check(road.find('source-pane') and not road.find('batch-label'), 'Ctrl+A in the source ticked the conversations')
    road.shot('source-keys')
    road.key('Escape')
    road.wait('the source closed by Escape', lambda: not road.find('source-pane') and road.find('reader'))


def tab_from_subject_into_the_body(road):
    """Tab from the composer's Subject lands in the body, past the formatting toolbar."""
    subject = f'Tab order {road.label}'
    road.key('ctrl+n')
    road.wait_for('composer')
    road.click_input('composer-subject')
    road.type(subject)
    road.wait('the subject typed', lambda: road.text_of('composer-subject') == subject)
    road.key('Tab')
    road.wait('the body focused by Tab', lambda: focused_in(road, 'composer-body'))
    road.type('typed into the body')
    road.settle()
    check(road.text_of('composer-subject') == subject, 'the typing after Tab went into the subject')
    check(focused_in(road, 'composer-body'), 'the typing after Tab left the body')
    road.shot('composer-tab')
    # Written on, the draft is saved: discarding it asks once more.
    road.click_until('discard', 'the composer discarded or asking',
                     lambda: not road.find('composer') or road.find('discard-warning'))
    if road.find('composer'):
        road.click('discard')
    road.wait('the composer gone', lambda: not road.find('composer'), 30)


def read_a_conversation(road, stem='reader'):
    """Opening the first conversation shows its title and its messages in the web reader;
    returns the title."""
    road.click(road.wait_for('row-0').name)
    road.wait('the reader', lambda: road.find('reader'))
    road.wait('the web reader', lambda: road.find('reader-web-view'))
    title = road.text_of('reader-title')
    check(title, 'the reader shows no title')
    # The page draws its messages after it loaded, which the dump cannot show: a moment
    # before the picture.
    time.sleep(1.5)
    road.shot(stem)
    return title


def read_the_next_conversation(road, title):
    """A click on another row shows that conversation in place of the one open."""
    # The row may show the subject without the reply prefix the reader's title has (mail of the
    # day's road, which shares the peer, replies within its own conversations).
    subject = re.sub(r'^(?:(?:Re|Fwd?):\s*)+', '', title, flags=re.I)
    other = next((w for w in rows(road) if subject not in row_subject(w)), None)
    check(other, f'every row is titled {title!r}')
    road.click(other.name)
    road.wait('the next conversation', lambda: (road.text_of('reader-title') or title) != title)
    road.wait('the web reader', lambda: road.find('reader-web-view'))
    time.sleep(1.5)
    road.shot('reader-next')


def toolbar_buttons(road):
    bar = road.find('reader-toolbar')
    return [w for w in bar.children if w.kind == 'GtkButton' and w.box] if bar else []


def window_size(road, width, height):
    xid = road.wait('the main window', lambda: next((w for w in road.tree() if w.kind == 'GtkWindow' and w.xid),
                                                    None)).xid
    road.xdotool('windowsize', '--sync', str(xid), str(width), str(height))
    road.wait(f'the window at {width} px', lambda: (road.find('reader') or road.find('conversation-list')) and
              next((w for w in road.tree() if w.kind == 'GtkWindow' and w.box and w.box[2] == width), None))
    road.settle()


def reader_at_the_smallest_size(road, stem='reader-900'):
    """At the smallest window the reader's toolbar keeps to two lines, its labels whole, and its
    More menu lists first the buttons the row has no room for, which work from there; at the
    default size the row shows them all again."""
    whole = len(toolbar_buttons(road))
    window_size(road, 900, 560)
    buttons = road.wait('the toolbar with fewer buttons', lambda: len(toolbar_buttons(road)) < whole and
                        toolbar_buttons(road))
    check(len({w.box[1] for w in buttons}) <= 2, f'the toolbar takes {len({w.box[1] for w in buttons})} lines')
    check(not any(w.cut for b in buttons for w in b.walk()), 'a label of the toolbar is cut')
    check(buttons[-1].name == 'reader-more', 'the toolbar does not end in its More button')
    road.shot(stem)
    road.click('reader-more')
    row = road.wait_for('reader-popup-row')
    entries = [w for w in row.children if w.kind == 'GtkButton']
    check(entries and entries[0].name not in ('more-print', 'more-original', 'more-block', 'more-eml'),
          'the More menu does not start with the buttons the toolbar has no room for')
    check(not any(w.cut for e in entries for w in e.walk()), 'a label of the More menu is cut')
    road.shot(stem + '-more')
    if road.find('more-move-to'):
        road.click('more-move-to')
        road.wait('the move menu from the More menu', lambda: road.find('move-menu') and not road.find('more-eml'))
        road.click_until('reader-more', 'the More menu again', lambda: road.find('more-eml'))
    road.click_until('reader-more', 'the More menu closed', lambda: not road.find('reader-popup-row'))
    window_size(road, 1280, 820)
    road.wait('every toolbar button back', lambda: len(toolbar_buttons(road)) == whole)


def sign_out(road, stem='signed-out'):
    road.click_until('sign-out', 'the sign-in view', lambda: road.find('server'))
    road.shot(stem)


def in_theme(road, theme, steps):
    """Runs steps() on the program started in theme, and stops it whatever happens."""
    road.theme = theme
    # The peer keeps the mail and folders of earlier runs (the sanitizer build's run follows
    # the plain one on the same server): this run's names are its own.
    road.label = f'{theme} {os.getpid()}'
    road.start(theme)
    try:
        steps()
    finally:
        road.stop()


def road_once(road, theme):
    def steps():
        sign_in(road)
        road.shot('inbox')
        read_the_next_conversation(road, read_a_conversation(road))
        reader_at_the_smallest_size(road)
        work_the_inbox(road)
        tick_then_shift_click(road)
        click_under_a_toast(road)
        rename_a_folder(road)
        folder_error(road)
        empty_confirmation(road)
        last_split_and_search(road)
        edit_the_search(road)
        menu_keys(road)
        escape_closes_the_panes(road)
        tab_from_subject_into_the_body(road)
        sign_out(road)

    in_theme(road, theme, steps)


def chinese_views(road, theme):
    """The sign-in card and the workspace in Chinese: readable glyphs, long lines wrapped."""
    road.theme = theme
    road.start(theme, lang='zh')
    try:
        card = road.wait_for('sign-in-card')
        take_x_focus(road)
        labels = [w for w in card.walk() if w.kind == 'GtkLabel' and w.box]
        check(labels and all(w.box[0] + w.box[2] <= card.box[0] + card.box[2] for w in labels),
              'a Chinese line of the sign-in card runs past the card')
        check(not any(w.cut for w in labels), 'a Chinese line of the sign-in card is cut')
        road.shot('zh-sign-in')
        type_credentials(road)
        road.shot('zh-inbox')
        read_a_conversation(road, 'zh-reader')
        reader_at_the_smallest_size(road, 'zh-reader-900')
    finally:
        road.stop()


def own_display():
    """An Xvfb of the road's own, as the tests' services start theirs: the road holds the pointer
    and the keyboard focus throughout, so it runs beside the other tests without sharing a
    display with their windows. The server process and its DISPLAY value."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(['Xvfb', '-displayfd', str(write_end), '-screen', '0', '1600x1000x24',
                               '-nolisten', 'tcp', '-noreset'], pass_fds=(write_end,),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as numbers:
        number = numbers.readline().strip()  # written once the server takes connections
    if not number.isdigit():
        server.kill()
        fail('could not start an Xvfb of its own')
    return server, ':' + number


def run_road(binary, steps, passed):
    """Runs steps(road) as the road's own user against the Cyrus peer, on a display of its own;
    the exit status."""
    server = os.environ.get('VELMOR_CYRUS_SERVER')
    users = os.environ.get('VELMOR_CYRUS_USERS', '')
    if not shutil.which('Xvfb') or not shutil.which('xdotool') or not server:
        print('skipped: needs Xvfb, xdotool and the Cyrus peer (VELMOR_CYRUS_SERVER)')
        return SKIP
    pairs = dict(p.split(':', 1) for p in users.split() if ':' in p)
    user = ROAD_USER if ROAD_USER in pairs else next(iter(pairs))
    state = os.environ.get('VELMOR_CYRUS_STATE')
    if user == ROAD_USER and state:
        # This mailbox belongs to the roads, which never run at once: nobody else reads or changes
        # it. Each road starts from the seeded mail alone, whatever an earlier road (the same
        # test in a build before, on the same server) archived, moved or sent.
        seed = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'scripts', 'cyrus', 'seed')
        subprocess.run([sys.executable, seed, state, '24', user, '--fresh'], check=True, stdout=subprocess.DEVNULL)
    display, os.environ['DISPLAY'] = own_display()
    road = Road(binary, server, user, pairs[user])
    try:
        steps(road)
    except AssertionError as e:
        road.log.flush()
        with open(os.path.join(road.temp, 'program.log'), 'rb') as fh:
            sys.stderr.write(fh.read().decode(errors='replace')[-6000:])
        print(f'FAILED: {e}', file=sys.stderr)
        return 1
    finally:
        road.stop()
        road.tell_repeats()
        display.terminate()
        display.wait()
    shutil.rmtree(road.temp, ignore_errors=True)
    print(passed)
    return 0


def whole_road(road):
    for theme in ('light', 'dark'):
        road_once(road, theme)
    for theme in ('light', 'dark'):
        chinese_views(road, theme)


if __name__ == '__main__':
    sys.exit(run_road(sys.argv[1], whole_road, 'user road passed'))
