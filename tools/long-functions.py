#!/usr/bin/env python3
"""Lists the C++ functions longer than a limit (100 lines), longest first.

usage: tools/long-functions.py [--lines N] [PATH...]   (default: every tracked .cpp/.h)

A function is a brace block opened after a parameter list (with its qualifiers, trailing
return type or constructor initialisers) at namespace or class level; lambdas and local
classes count towards the function that holds them. Lines are counted from the line of the
signature's first line to the closing brace. It reads text only (comments, strings and raw
strings are skipped), so a macro that hides braces can mislead it: it is a pointer for a
reader, not a verdict. Exit code 0 whatever it finds.
"""
import argparse
import os
import re
import subprocess
import sys


def strip_code(text):
    """The text with comments, string and character literals blanked (newlines kept)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith('//', i):
            j = text.find('\n', i)
            j = n if j < 0 else j
            out.append(' ' * (j - i))
            i = j
        elif text.startswith('/*', i):
            j = text.find('*/', i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r'[^\n]', ' ', text[i:j]))
            i = j
        elif c == 'R' and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == '_')):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = text.find(')' + m.group(1) + '"', i)
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append(re.sub(r'[^\n]', ' ', text[i:j]))
            i = j
        elif c in '"\'':
            # A digit separator (1'000) is no character literal.
            if c == "'" and i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum():
                out.append(' ')
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != '\n':
                j += 2 if text[j] == '\\' else 1
            j = min(j + 1, n)
            out.append(c + re.sub(r'[^\n]', ' ', text[i + 1:j - 1]) + c if j - i >= 2 else text[i:j])
            i = j
        elif c == '#' and (i == 0 or text[i - 1] == '\n' or text[:i].rstrip(' \t').endswith('\n')):
            # A preprocessor line (with its continuations) is not code here.
            j = i
            while True:
                k = text.find('\n', j)
                if k < 0:
                    k = n
                    break
                if text[k - 1] == '\\':
                    j = k + 1
                    continue
                break
            out.append(re.sub(r'[^\n]', ' ', text[i:k]))
            i = k
        else:
            out.append(c)
            i += 1
    return ''.join(out)


CONTAINER = re.compile(r'\b(namespace|class|struct|union|enum)\b[^;{}()]*$|\bextern\s*"[^"]*"\s*$')
FUNCTION_TAIL = re.compile(
    r'\)\s*(const|override|final|noexcept(\([^()]*\))?|volatile|&|&&|->\s*[\w:<>,\s*&]+|\s)*$')


def functions(path):
    try:
        text = open(path, encoding='utf-8', errors='replace').read()
    except OSError as e:
        print(f'{path}: {e}', file=sys.stderr)
        return
    code = strip_code(text)
    stack = []  # (kind, start offset of the signature, open offset)
    last_stop = 0  # where the current declaration began: after the last ; { or }
    for i, c in enumerate(code):
        if c == '{':
            head = code[last_stop:i]
            inside_function = any(kind == 'function' for kind, _, _ in stack)
            kind = 'block'
            if not inside_function:
                stripped = head.strip()
                if CONTAINER.search(stripped):
                    kind = 'container'
                elif FUNCTION_TAIL.search(stripped) or re.search(r'\)\s*:\s*[\w:]+[({]', stripped) or (
                        re.search(r'\)\s*:', stripped) and re.search(r'[)}]\s*$', stripped)):
                    kind = 'function'
            start = last_stop + (len(head) - len(head.lstrip()))
            stack.append((kind, start, i))
            last_stop = i + 1
        elif c == '}':
            if stack:
                kind, start, _ = stack.pop()
                if kind == 'function':
                    first = code.count('\n', 0, start) + 1
                    last = code.count('\n', 0, i) + 1
                    name = re.sub(r'\s+', ' ', text[start:code.find('{', start)]).strip()
                    name = name.split('(')[0].split()[-1] if '(' in name else name
                    yield first, last - first + 1, name
            last_stop = i + 1
        elif c == ';':
            last_stop = i + 1


def tracked_files():
    try:
        out = subprocess.run(['git', 'ls-files', '-z', '--', '*.cpp', '*.h'], capture_output=True, check=True)
        return [f for f in out.stdout.decode().split('\0') if f]
    except (OSError, subprocess.CalledProcessError):
        found = []
        for root, dirs, files in os.walk('.'):
            dirs[:] = [d for d in dirs if not d.startswith('build') and not d.startswith('.')]
            found += [os.path.join(root, f) for f in files if f.endswith(('.cpp', '.h'))]
        return sorted(found)


def main():
    parser = argparse.ArgumentParser(description='C++ functions longer than a limit, longest first.')
    parser.add_argument('--lines', type=int, default=100, help='report functions longer than this (100)')
    parser.add_argument('paths', nargs='*', help='files (default: every tracked .cpp and .h)')
    args = parser.parse_args()
    if not args.paths:
        os.chdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
    found = []
    for path in args.paths or tracked_files():
        for line, length, name in functions(path):
            if length > args.lines:
                found.append((length, path, line, name))
    found.sort(key=lambda f: (-f[0], f[1], f[2]))
    for length, path, line, name in found:
        print(f'{length:5d}  {path}:{line}  {name}')
    print(f'{len(found)} functions over {args.lines} lines', file=sys.stderr)


if __name__ == '__main__':
    main()
