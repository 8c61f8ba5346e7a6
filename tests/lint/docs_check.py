#!/usr/bin/python3
"""Checks that README.md, docs/ and the man pages say what the programs do.

  docs_check.py examples BIN_DIR FILE...
      Runs the marked examples of each file against kt4500-sim, each block in a folder of its
      own, and compares what each command prints with the text shown under it.
  docs_check.py man-help BIN_DIR MAN_DIR
      Compares the options, commands and exit statuses of kt4500ctl and kt4500-sim in their
      man pages with what the programs' own help says, both ways, and the ranges of values.
  docs_check.py claims SOURCE_DIR
      The programs named in a build folder are built by that folder's preset; the steps of
      CI named in the documentation are those of .ci/run.

An example is a fenced block after the line "<!-- example: sim -->" in Markdown, or a .nf/.fi
block after the line '.\\" example: sim' in a man page. Its lines that start with "$ " are
commands (a line ending in a backslash goes on in the next), the lines after each command what
it prints, standard output and standard error together. A line "..." stands for any number of
lines, "..." within a line for any text. "sim, no settings file" starts without the settings
file that the package makes. Each block gets a simulated reader on COM3 of its own port
folder (KT4500_PORT_DIR=ports, KT4500_SETTINGS=ReaderConfig.reg in the block's folder, which
is the working folder; sim.in takes the simulator's commands) and BIN_DIR first on PATH.
"""

import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

EMPTY_KEY = 'REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\TALVO\\ReaderConfig]\r\n'
# Generous bounds that only keep a hung program from hanging the suite; nothing is timed.
BLOCK_LIMIT_S = 240
SIM_READY_LIMIT_S = 60


def unroff(line):
    """A man page's source line as the reader sees its text."""
    for escape, text in (('\\-', '-'), ('\\e', '\\'), ('\\(aq', "'"), ('\\&', ''), ('\\%', ''),
                         ('\\ ', ' ')):
        line = line.replace(escape, text)
    return re.sub(r'\\f[BIRP]', '', line)


def macro_text(line):
    """A line of text, or the text of a font request such as .BR (None for other requests)."""
    match = re.match(r'\.(B|I|BR|BI|IR|RB|IB|RI)(?:\s+(.*))?$', line)
    if match:
        words = [a or b for a, b in re.findall(r'"([^"]*)"|(\S+)', match.group(2) or '')]
        # .B and .I set their words apart; the others join theirs, alternating the fonts.
        line = (' ' if len(match.group(1)) == 1 else '').join(words)
    elif line.startswith('.'):
        return None
    return unroff(line)


def man_text(path, program):
    """The text of a man page: no requests, no comments, escapes resolved. Of the examples,
    only the commands that run the program itself."""
    out = []
    example = False
    for line in open(path, encoding='utf-8').read().split('\n'):
        example = (example or line == '.nf') and line != '.fi'
        text = macro_text(line)
        if text is not None and example:
            # Of another program's command line (timeout, mkdir) only the part that runs it.
            text = ' '.join(re.findall(re.escape(program) + r'[^;|&>]*', text))
        if text:
            out.append(text)
    return '\n'.join(out)


def verdict(problems, summary):
    for problem in problems:
        print('FAIL: ' + problem)
    print(summary)
    return 1 if problems else 0


# ---- examples ----------------------------------------------------------------------------

def markdown_blocks(path):
    lines = open(path, encoding='utf-8').read().split('\n')
    i = 0
    while i < len(lines):
        match = re.match(r'\s*<!-- example: (.*?) -->\s*$', lines[i])
        i += 1
        if not match:
            continue
        fence = re.match(r'(\s*)```', lines[i]) if i < len(lines) else None
        if not fence:
            raise SystemExit(f'{path}:{i}: an example marker not followed by a fenced block')
        indent = len(fence.group(1))
        start = i + 1
        i = start
        while i < len(lines) and not lines[i].strip().startswith('```'):
            i += 1
        yield start, match.group(1), [line[indent:] for line in lines[start:i]]


def man_blocks(path):
    lines = open(path, encoding='utf-8').read().split('\n')
    for i, line in enumerate(lines):
        match = re.match(r'\.\\" example: (.*)$', line)
        if not match:
            continue
        if i + 1 >= len(lines) or lines[i + 1] != '.nf':
            raise SystemExit(f'{path}:{i + 1}: an example marker not followed by .nf')
        end = lines.index('.fi', i + 2)
        yield i + 3, match.group(1).strip(), [unroff(text) for text in lines[i + 2:end]]


def commands_of(lines, where):
    """[(command, [expected line...])] of a block."""
    steps = []
    continued = False
    for line in lines:
        if continued:
            steps[-1][0] += '\n' + line
        elif line.startswith('$ '):
            steps.append([line[2:], []])
        elif steps:
            steps[-1][1].append(line.rstrip())
        elif line.strip():
            raise SystemExit(f'{where}: text before the first "$ " command')
        continued = (continued or line.startswith('$ ')) and line.endswith('\\')
    if not steps:
        raise SystemExit(f'{where}: an example without a "$ " command')
    return steps


def pattern_of(expected):
    parts = []
    for line in expected:
        if line.strip() == '...':
            parts.append(r'(?:[^\n]*\n)*?')
        else:
            parts.append('.*'.join(re.escape(piece) for piece in line.split('...')) + r'[ \t]*\n')
    return re.compile(''.join(parts))


def start_sim(bin_dir, folder):
    os.mkdir(os.path.join(folder, 'ports'))
    fifo = os.path.join(folder, 'sim.in')
    os.mkfifo(fifo)
    # Open for reading and writing: the simulator's input never ends when an echo closes it.
    stdin = os.open(fifo, os.O_RDWR)
    out = open(os.path.join(folder, 'sim.out'), 'wb')
    sim = subprocess.Popen([os.path.join(bin_dir, 'kt4500-sim'), '--link',
                            os.path.join(folder, 'ports', 'COM3'), '--log',
                            os.path.join(folder, 'sim.log')], stdin=stdin, stdout=out)
    os.close(stdin)
    out.close()
    deadline = time.monotonic() + SIM_READY_LIMIT_S
    while time.monotonic() < deadline and sim.poll() is None:
        with open(os.path.join(folder, 'sim.out'), 'rb') as answers:
            if answers.read().startswith(b'ready '):
                return sim
        time.sleep(0.05)
    stop_sim(sim)
    raise RuntimeError('the simulator did not come up')


def stop_sim(sim):
    if sim.poll() is None:
        sim.send_signal(signal.SIGTERM)
        try:
            sim.wait(30)
        except subprocess.TimeoutExpired:
            sim.kill()
            sim.wait()


def run_block(bin_dir, options, steps):
    """What each command printed, or an error text."""
    with tempfile.TemporaryDirectory(prefix='kt4500-docs.') as folder:
        if 'no settings file' not in options:
            with open(os.path.join(folder, 'ReaderConfig.reg'), 'w', newline='') as settings:
                settings.write(EMPTY_KEY)
        sim = start_sim(bin_dir, folder)
        try:
            script = 'exec 2>&1\n'
            for number, (command, _) in enumerate(steps):
                script += f"printf '\\036%d\\n' {number}\n{command}\n"
            env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get('PATH', ''),
                       KT4500_PORT_DIR=os.path.join(folder, 'ports'),
                       KT4500_SETTINGS=os.path.join(folder, 'ReaderConfig.reg'))
            done = subprocess.run(['bash', '-c', script], cwd=folder, env=env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  timeout=BLOCK_LIMIT_S)
        finally:
            stop_sim(sim)
    outputs = re.split(r'\x1e\d+\n', done.stdout.decode('utf-8', 'replace'))[1:]
    return outputs


def check_examples(bin_dir, files):
    failures = 0
    count = 0
    for path in files:
        blocks = man_blocks(path) if re.search(r'\.\d$', path) else markdown_blocks(path)
        for line, options, lines in blocks:
            where = f'{os.path.basename(path)}:{line}'
            if not options.startswith('sim'):
                raise SystemExit(f'{where}: unknown example kind "{options}"')
            steps = commands_of(lines, where)
            outputs = run_block(bin_dir, options, steps)
            count += 1
            for (command, expected), got in zip(steps, outputs + [''] * len(steps)):
                if not pattern_of(expected).fullmatch(got):
                    failures += 1
                    print(f'FAIL: {where}: $ {command}\n--- shown:\n' + '\n'.join(expected)
                          + f'\n--- printed:\n{got}---')
    print(f'examples: {count} blocks run, {failures} commands printed other than shown')
    return 1 if failures or count == 0 else 0


# ---- man pages against --help ------------------------------------------------------------

def roff_section(path, title):
    """The source lines of one .SH section of a man page."""
    lines = open(path, encoding='utf-8').read().split('\n')
    out = []
    inside = False
    for line in lines:
        if line.startswith('.SH'):
            inside = line[3:].strip().strip('"') == title
            continue
        if inside:
            out.append(line)
    return out


def tags(path, title):
    """The tag line of each .TP entry of a section, as text."""
    lines = roff_section(path, title)
    return [(macro_text(lines[i + 1]) or '').strip() for i, line in enumerate(lines[:-1]) if line == '.TP']


def leading_names(tag):
    """The command names a tag starts with: "badsum, lowersum, stray on|off" gives three."""
    names = []
    for word in tag.split():
        name = word.rstrip(',')
        if not re.fullmatch(r'[a-z][a-z0-9-]*', name):
            break
        names.append(name)
        if not word.endswith(','):
            break
    return names


OPTION = re.compile(r'(?<![\w-])(--?[a-zA-Z][\w-]*)')
RANGE = re.compile(r'(?<![\w,.])(\d+)(?:\.\.| to )(\d+)(?!\w|,\w)')


def help_exits(help_text):
    """{status: what --help says of it} from its "Exit status:" paragraph."""
    for paragraph in help_text.split('\n\n'):
        if paragraph.lstrip().startswith('Exit status:'):
            parts = re.split(r'(?:Exit status:|,)\s+(\d+)\s', paragraph)[1:]
            return dict(zip(parts[0::2], parts[1::2]))
    return {}


def man_exits(path):
    """{status: what the man page says of it} from its EXIT STATUS section."""
    lines = roff_section(path, 'EXIT STATUS')
    exits = {}
    for i, line in enumerate(lines[:-1]):
        if line == '.TP':
            body = []
            for text in lines[i + 2:]:
                if text == '.TP':
                    break
                body.append(macro_text(text) or '')
            exits[(macro_text(lines[i + 1]) or '').strip()] = ' '.join(body)
    return exits


INTERRUPT = re.compile(r'Ctrl-C|interrupt|SIGINT', re.I)


def interrupt_problems(program, in_help, in_man):
    """An interrupt is said to end with the status --help gives it, and with no other."""
    interrupted = {status for status, said in in_help.items() if 'interrupt' in said}
    if not interrupted:
        return []
    return [f'{program}: the man page gives an interrupt the exit status {status}; --help gives '
            f'it {", ".join(sorted(interrupted))}'
            for status, said in sorted(in_man.items())
            if INTERRUPT.search(said) and status not in interrupted]


def help_commands(help_text, heading):
    lines = help_text.split('\n')
    names = []
    for i, line in enumerate(lines):
        if line.startswith(heading):
            for entry in lines[i + 1:]:
                if not entry.strip():
                    break
                match = re.match(r'  ([a-z][a-z0-9-]*)', entry)
                if match:
                    names.append(match.group(1))
            break
    return set(names)


def compare(program, what, in_help, in_man):
    problems = []
    for name in sorted(in_help - in_man):
        problems.append(f'{program}: {what} {name} is in --help but not in the man page')
    for name in sorted(in_man - in_help):
        problems.append(f'{program}: {what} {name} is in the man page but not in --help')
    return problems


def check_man_help(bin_dir, man_dir):
    def run(*args):
        return subprocess.run([os.path.join(bin_dir, args[0]), *args[1:]],
                              stdout=subprocess.PIPE, check=True,
                              timeout=BLOCK_LIMIT_S).stdout.decode()

    problems = []
    for program, heading in (('kt4500ctl', 'Commands:'), ('kt4500-sim', 'Standard input')):
        page = os.path.join(man_dir, program + '.1')
        main_help = run(program, '--help')
        commands = help_commands(main_help, heading)
        helps = [main_help]
        if program == 'kt4500ctl':
            helps += [run(program, 'help', name) for name in sorted(commands - {'help'})]
        all_help = '\n'.join(helps)
        text = man_text(page, program)

        man_commands = {n for tag in tags(page, 'COMMANDS') for n in leading_names(tag)}
        problems += compare(program, 'the command', commands, man_commands)
        problems += compare(program, 'the option', set(OPTION.findall(all_help)),
                            set(OPTION.findall(text)))
        exits_help, exits_man = help_exits(main_help), man_exits(page)
        problems += compare(program, 'the exit status', set(exits_help), set(exits_man))
        problems += interrupt_problems(program, exits_help, exits_man)
        if not exits_man:
            problems.append(f'{program}: the man page has no EXIT STATUS')
        man_ranges = set(RANGE.findall(text))
        for low, high in sorted(set(RANGE.findall(all_help)) - man_ranges):
            problems.append(f'{program}: the range {low} to {high} of --help is not in the man page')
    return verdict(problems, f'man pages against --help: {len(problems)} differences')


# ---- claims ------------------------------------------------------------------------------

def check_claims(source_dir):
    presets = json.load(open(os.path.join(source_dir, 'CMakePresets.json')))
    targets = {}
    for preset in presets['buildPresets']:
        folder = next(c['binaryDir'] for c in presets['configurePresets']
                      if c['name'] == preset['configurePreset'])
        targets[folder.replace('${sourceDir}/', '')] = preset.get('targets')
    documents = [os.path.join(source_dir, 'README.md')] + sorted(
        os.path.join(source_dir, 'docs', name) for name in os.listdir(
            os.path.join(source_dir, 'docs')) if name.endswith('.md'))
    ci = [line.split()[1] for line in open(os.path.join(source_dir, '.ci', 'run'))
          if line.startswith('make ')]
    problems = []
    for path in documents:
        text = open(path, encoding='utf-8').read()
        name = os.path.relpath(path, source_dir)
        for folder, program in set(re.findall(r'\b(build/[\w-]+)/(kt4500[\w-]*)', text)):
            built = targets.get(folder, [])
            if built is not None and program not in built:
                problems.append(f'{name}: {folder}/{program}: the {folder} preset does not build '
                                f'{program}')
        for match in re.finditer(r'<!-- ci steps.*?-->\n(.*?)(?:\n\n|\Z)', text, re.S):
            said = re.findall(r'`make ([\w-]+)`', match.group(1))
            if said != ci:
                problems.append(f'{name}: CI said to run {said}, .ci/run runs {ci}')
    return verdict(problems, f'claims of {len(documents)} documents: {len(problems)} wrong')


def main(argv):
    if len(argv) >= 3 and argv[0] == 'examples':
        return check_examples(os.path.abspath(argv[1]), argv[2:])
    if len(argv) == 3 and argv[0] == 'man-help':
        return check_man_help(os.path.abspath(argv[1]), argv[2])
    if len(argv) == 2 and argv[0] == 'claims':
        return check_claims(argv[1])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
