#!/usr/bin/env python3
"""Installs the build into a fresh prefix and checks what a desktop expects to find there.

Usage: check_install.py BUILD_FOLDER. Exit 77 (skipped) without the validators.
"""
import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77


def main():
    build = sys.argv[1]
    if not shutil.which('desktop-file-validate') or not shutil.which('appstreamcli'):
        print('desktop-file-validate or appstreamcli missing')
        return SKIP
    with tempfile.TemporaryDirectory(prefix='velmor-install-') as prefix:
        subprocess.run(['cmake', '--install', build, '--prefix', prefix], check=True, stdout=subprocess.DEVNULL)
        command = os.path.join(prefix, 'bin', 'velmor-mail')
        share = os.path.join(prefix, 'share')
        entry = os.path.join(share, 'applications', 'com.tamsel.mail.desktop')
        metainfo = os.path.join(share, 'metainfo', 'com.tamsel.mail.metainfo.xml')
        icon = os.path.join(share, 'icons', 'hicolor', 'scalable', 'apps', 'com.tamsel.mail.svg')
        failures = []
        program = os.path.realpath(command)
        if not os.path.islink(command) or not os.access(program, os.X_OK):
            failures.append(f'{command} is not a link to the installed program')
        engine = os.path.join(os.path.dirname(program), 'libvelmor_web_engine.so')
        if not os.path.isfile(engine):
            failures.append(f'the web engine is not beside the program: {engine}')
        for path in (entry, metainfo, icon):
            if not os.path.isfile(path):
                failures.append(f'missing {path}')
        if not failures:
            for check in (['desktop-file-validate', entry], ['appstreamcli', 'validate', '--no-net', metainfo]):
                result = subprocess.run(check, capture_output=True, text=True)
                if result.returncode != 0:
                    failures.append(f'{" ".join(check)}: {result.stdout}{result.stderr}')
            with open(entry, encoding='utf-8') as f:
                lines = f.read().splitlines()
            if 'Exec=velmor-mail %u' not in lines or 'Icon=com.tamsel.mail' not in lines:
                failures.append('the desktop entry does not start the installed command with its icon')
        for failure in failures:
            print(failure)
        return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
