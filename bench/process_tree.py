"""A program's processes, as /proc shows them: its tree, command lines and the kind of each process.
Shared by bench/bench.py and bench/soak.py."""
import os


def tree(pid):
    """pid and every process below it, pid first."""
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        try:
            for task in os.listdir(f"/proc/{p}/task"):
                todo += [int(c) for c in open(f"/proc/{p}/task/{task}/children").read().split()]
        except OSError:
            pass
    return found


def cmdline(pid):
    try:
        return open(f"/proc/{pid}/cmdline", "rb").read().replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        return ""


def kind_of(pid, root, name, line):
    """program (the root itself), web, network, gpu or other, from the process's name (comm) and
    command line."""
    if pid == root:
        return "program"
    if name.startswith("WebKitWeb") or "--type=renderer" in line:
        return "web"
    if name.startswith("WebKitNetwork") or "network.mojom.NetworkService" in line:
        return "network"
    if name.startswith("WebKitGPU") or "--type=gpu-process" in line:
        return "gpu"
    return "other"
