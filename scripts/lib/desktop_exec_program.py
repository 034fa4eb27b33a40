"""Prints the program a desktop entry starts: the first argument of its Exec key, unquoted.

Usage: desktop_exec_program.py ENTRY
  exits 1 when the entry's [Desktop Entry] group has no Exec key
"""
import sys

# Escapes of a string value, and of an argument inside double quotes.
VALUE_ESCAPES = {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}
QUOTED_ESCAPES = '"`$\\'


def string_value(raw):
    out, i = [], 0
    while i < len(raw):
        if raw[i] == "\\" and raw[i + 1:i + 2] in VALUE_ESCAPES:
            out.append(VALUE_ESCAPES[raw[i + 1]])
            i += 2
        else:
            out.append(raw[i])
            i += 1
    return "".join(out)


def first_argument(command):
    command = command.replace("%%", "%").lstrip(" ")
    if not command.startswith('"'):
        return command.split(" ", 1)[0]
    out, i = [], 1
    while i < len(command) and command[i] != '"':
        if command[i] == "\\" and command[i + 1:i + 2] and command[i + 1] in QUOTED_ESCAPES:
            out.append(command[i + 1])
            i += 2
        else:
            out.append(command[i])
            i += 1
    return "".join(out)


def main():
    group = None
    with open(sys.argv[1], encoding="utf-8", errors="surrogateescape") as entry:
        for line in entry:
            line = line.rstrip("\n")
            if line.startswith("["):
                group = line.strip()
            elif group == "[Desktop Entry]" and line.split("=", 1)[0].strip() == "Exec":
                program = first_argument(string_value(line.split("=", 1)[1].strip()))
                sys.stdout.write(program + "\n")
                return 0
    return 1


sys.exit(main())
