"""The README's CI recipes for gating on what a change adds, taken from the
README and run as written on the git scenario: main's build (the first commit)
keeps its artifacts, then a change's build (the second commit) takes them as
its baseline. The CI's own pieces are stubbed: the artifact store is a folder
(upload and download copy files), `gh` and `curl` answer from it, and the
runner runs each script as the CI does (GitHub: bash -eo pipefail; GitLab: the
script lines in one bash -eo pipefail; Jenkins: a script's #! line, else
sh -xe). A change that adds nothing (the first commit as the change) passes."""

import os
import re
import shutil
import stat
import subprocess

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")


def recipe(title, language):
    """The code block after the README heading `title` within the gating section."""
    with open(README) as f:
        text = f.read()
    section = text.split("### Gating on what a change adds", 1)[1].split("\n### ", 1)[0]
    part = section.split(f"#### {title}\n", 1)[1]
    return part.split(f"```{language}\n", 1)[1].split("\n```", 1)[0]


def recipe_summary():
    """The summary line the gating section shows."""
    with open(README) as f:
        section = f.read().split("### Gating on what a change adds", 1)[1].split("\n### ", 1)[0]
    return section.split("such as\n\n```\n", 1)[1].split("\n", 1)[0]


def indent(line):
    return len(line) - len(line.lstrip(" "))


def yaml_block(lines, at):
    """The lines of the block scalar (`key: |`) whose header is lines[at],
    de-indented, and the index after it."""
    body, i = [], at + 1
    base = None
    while i < len(lines) and (not lines[i].strip() or base is None or indent(lines[i]) >= base):
        if lines[i].strip():
            if base is None:
                base = indent(lines[i])
                if base <= indent(lines[at]):
                    break
        body.append(lines[i][base:] if base is not None else "")
        i += 1
    return "\n".join(body).rstrip("\n") + "\n", i


def github_steps(text):
    """Each step of the workflow as a dict: if, uses, run, with (dict), env (dict)."""
    lines = text.split("\n")
    start = next(i for i, l in enumerate(lines) if l.strip() == "steps:") + 1
    step_indent = indent(lines[start])
    steps, i = [], start
    while i < len(lines):
        line = lines[i]
        if not line.strip():
            i += 1
            continue
        if indent(line) == step_indent and line.lstrip().startswith("- "):
            steps.append({"with": {}, "env": {}})
            line = " " * (step_indent + 2) + line.lstrip()[2:]
        step, key_indent = steps[-1], step_indent + 2
        key, _, value = line.strip().partition(":")
        value = value.strip()
        if indent(line) == key_indent and key in ("with", "env"):
            i += 1
            while i < len(lines) and indent(lines[i]) > key_indent and lines[i].strip():
                k, _, v = lines[i].strip().partition(":")
                step[key][k] = v.strip()
                i += 1
            continue
        if value == "|":
            step[key], i = yaml_block(lines, i)
            continue
        step[key] = value
        i += 1
    return steps


def gitlab_script(text):
    """The job's script entries joined into the one script the runner makes."""
    lines = text.split("\n")
    start = next(i for i, l in enumerate(lines) if l.strip() == "script:") + 1
    item_indent = indent(lines[start])
    out, i = [], start
    while i < len(lines) and indent(lines[i]) >= item_indent and lines[i].strip():
        entry = lines[i].strip()[2:]
        if entry == "|":
            body, i = yaml_block(lines, i)
            out.append(body)
            continue
        out.append(entry + "\n")
        i += 1
    return "".join(out)


def jenkins_scripts(text):
    """(stage, script) of each sh step, in order, and where copyArtifacts stands."""
    out = []
    stage = None
    pattern = re.compile(r"stage\('([^']*)'\)|sh '''(.*?)'''|sh '([^']*)'|(copyArtifacts)", re.S)
    for m in pattern.finditer(text):
        if m.group(1):
            stage = m.group(1)
        elif m.group(4):
            out.append((stage, None))
        else:
            body = m.group(2) if m.group(2) is not None else m.group(3)
            lines = body.split("\n")
            # Jenkins runs the script as written; its indentation is the groovy's.
            lines = [lines[0]] + [l.strip() for l in lines[1:]]
            out.append((stage, "\n".join(lines).strip("\n") + "\n"))
    return out


def executable(path, text):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


# gh as the recipe calls it: `run list` answers main's last successful push run
# from the store (through jq, as gh applies --jq), `run download` copies.
GH = r"""#!/usr/bin/env bash
set -euo pipefail
store=$STORE
case "$1 $2" in
  "run list")
    shift 2; jq_filter=
    while [ $# -gt 0 ]; do
      case $1 in
        --jq) jq_filter=$2; shift 2 ;;
        --branch) [ "$2" = main ] || { echo "gh stub: branch $2" >&2; exit 1; }; shift 2 ;;
        --status) [ "$2" = success ] || { echo "gh stub: status $2" >&2; exit 1; }; shift 2 ;;
        *) shift ;;
      esac
    done
    printf '[{"databaseId": 7, "headSha": "%s"}]' "$(cat "$store/7/commit")" | jq -r "$jq_filter" ;;
  "run download")
    run=$3; shift 3; name= dir=.
    while [ $# -gt 0 ]; do
      case $1 in --name) name=$2; shift 2 ;; --dir) dir=$2; shift 2 ;; *) shift ;; esac
    done
    [ -d "$store/$run/$name" ] || { echo "gh stub: no artifact $name in run $run" >&2; exit 1; }
    mkdir -p "$dir"; cp "$store/$run/$name"/* "$dir/" ;;
  *) echo "gh stub: $*" >&2; exit 1 ;;
esac
"""

# curl as the recipe calls it: the job artifacts API of the store's last pipeline.
CURL = r"""#!/usr/bin/env bash
set -euo pipefail
out= url=
while [ $# -gt 0 ]; do
  case $1 in -o) out=$2; shift 2 ;; -H) shift 2 ;; -*) shift ;; *) url=$1; shift ;; esac
done
case $url in
  https://gitlab.example/api/v4/projects/42/jobs/artifacts/main/raw/*'?job=build') ;;
  *) echo "curl stub: $url" >&2; exit 22 ;;
esac
file=${url##*/raw/}; file=${file%%\?*}
[ -f "$STORE/$file" ] || { echo "curl: (22) The requested URL returned error: 404" >&2; exit 22; }
mkdir -p "$(dirname "$out")"
cp "$STORE/$file" "$out"
"""


def run(s, args, check, equal):
    bin_dir = os.path.join(s.work, "bin")
    os.makedirs(bin_dir)
    for name, program in (("diagstream", args.filter), ("diagstream-dump", args.dump)):
        os.symlink(program, os.path.join(bin_dir, name))
    executable(os.path.join(bin_dir, "gh"), GH)
    executable(os.path.join(bin_dir, "curl"), CURL)
    environment = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"])
    for unset in ("MAKEFLAGS", "MAKELEVEL", "MFLAGS"):
        environment.pop(unset, None)
    for program in ("make", "jq"):  # make runs the build; the gh stub applies --jq with jq
        if not shutil.which(program):
            print(f"SKIPPED: {program} not found (Debian package {program}): "
                  "`sudo apt-get install " + program + "` enables this test")
            raise SystemExit(77)

    def checkout(name, commit):
        """A clone of the scenario's repository (origin) at commit, as a CI
        job checks it out."""
        folder = os.path.join(s.work, name)
        subprocess.run(["git", "clone", "-q", s.repo, folder], check=True)
        subprocess.run(["git", "-C", folder, "checkout", "-q", commit], check=True)
        return folder

    def shell(folder, script, env, command=("bash", "-eo", "pipefail")):
        path = os.path.join(folder, "..", os.path.basename(folder) + ".script")
        with open(path, "w") as f:
            f.write(script)
        return subprocess.run([*command, path], cwd=folder, env=env, capture_output=True, text=True)

    log_of = {s.commit_1: s.path("old.log"), s.commit_2: s.path("new.log")}
    import scenario as sc
    sc_summary = sc.SUMMARY
    # The summary the README shows is the one every recipe's gate writes here.
    shown = recipe_summary()
    equal(shown, sc_summary.replace("old.stream", "baseline/build.msg"), "the README's summary line")

    # GitHub Actions.
    steps = github_steps(recipe("GitHub Actions", "yaml"))
    check(any(st.get("uses", "").startswith("actions/upload-artifact") for st in steps),
          "the GitHub recipe uploads an artifact")
    store = os.path.join(s.work, "github-store")

    def github_job(name, commit, event):
        folder = checkout(name, commit)
        env = dict(environment, BUILD_LOG=log_of[commit], STORE=store,
                   GITHUB_STEP_SUMMARY=os.path.join(s.work, name + ".summary.md"))
        failed, last = False, None
        for step in steps:
            condition = step.get("if", "")
            if condition:
                wanted = re.search(r"github\.event_name == '(\w+)'", condition).group(1)
                if wanted != event or (failed and "always()" not in condition):
                    continue
            uses = step.get("uses", "")
            if uses.startswith("actions/checkout"):
                continue
            if uses.startswith("actions/upload-artifact"):
                target = os.path.join(store, "7", step["with"]["name"])
                os.makedirs(target, exist_ok=True)
                shutil.copy(os.path.join(folder, step["with"]["path"]), target)
                with open(os.path.join(store, "7", "commit"), "w") as f:
                    f.write(commit)
                continue
            check(not uses, f"GitHub recipe: a step the test does not know: {uses}")
            script = step["run"].replace("${{ github.workflow }}", "build")
            step_env = dict(env, **{k: v.replace("${{ github.token }}", "token")
                                    for k, v in step["env"].items()})
            last = shell(folder, script, step_env, ("bash", "--noprofile", "--norc", "-eo", "pipefail"))
            if last.returncode != 0:
                failed = True
        return last, env["GITHUB_STEP_SUMMARY"]

    main_run, _ = github_job("github-main", s.commit_1, "push")
    equal(main_run.returncode, 0, f"GitHub: main's build: {main_run.stderr}")
    pr, summary_md = github_job("github-pr", s.commit_2, "pull_request")
    equal(pr.returncode, 4, f"GitHub: the pull request's gate fails on its new findings: {pr.stderr}")
    equal(pr.stderr.splitlines()[-1:], [sc_summary.replace("old.stream", "baseline/build.msg")],
          "GitHub: the gate's summary")
    annotations = [l for l in pr.stdout.splitlines() if l.startswith("::")]
    equal(len([l for l in annotations if not l.startswith("::notice")]), 4,
          f"GitHub: the new findings annotated: {annotations}")
    with open(summary_md) as f:
        check("baseline/build.msg" in f.read(), "GitHub: the job summary names the baseline")
    same, _ = github_job("github-pr-same", s.commit_1, "pull_request")
    equal(same.returncode, 0, f"GitHub: a change that adds nothing passes: {same.stderr}")

    # GitLab CI.
    script = gitlab_script(recipe("GitLab CI", "yaml"))
    store = os.path.join(s.work, "gitlab-store")
    os.makedirs(store)

    def gitlab_job(name, commit, merge_request):
        folder = checkout(name, commit)
        env = dict(environment, BUILD_LOG=log_of[commit], STORE=store, CI_JOB_NAME="build",
                   CI_API_V4_URL="https://gitlab.example/api/v4", CI_PROJECT_ID="42",
                   CI_JOB_TOKEN="token")
        if merge_request:
            env["CI_MERGE_REQUEST_TARGET_BRANCH_NAME"] = "main"
        return shell(folder, script, env), folder

    main_run, folder = gitlab_job("gitlab-main", s.commit_1, False)
    equal(main_run.returncode, 0, f"GitLab: main's pipeline: {main_run.stderr}")
    for artifact in ("build.msg", "build.commit"):
        shutil.copy(os.path.join(folder, artifact), store)
    mr, folder = gitlab_job("gitlab-mr", s.commit_2, True)
    equal(mr.returncode, 4, f"GitLab: the merge request's job fails on its new findings: {mr.stderr}")
    equal(mr.stderr.splitlines()[-1:], [sc_summary.replace("old.stream", "baseline/build.msg")],
          "GitLab: the gate's summary")
    equal(len(mr.stdout.splitlines()), 4, f"GitLab: the new findings in the job log: {mr.stdout}")
    import json
    with open(os.path.join(folder, "gl-code-quality-report.json")) as f:
        equal(len(json.load(f)), len(sc.EXPECTED_MESSAGES), "GitLab: the Code Quality report")
    same, _ = gitlab_job("gitlab-mr-same", s.commit_1, True)
    equal(same.returncode, 0, f"GitLab: a change that adds nothing passes: {same.stderr}")
    os.remove(os.path.join(store, "build.msg"))
    lost, _ = gitlab_job("gitlab-mr-lost", s.commit_2, True)
    check(lost.returncode != 0, "GitLab: a baseline that cannot be fetched fails the job")

    # Jenkins.
    scripts = jenkins_scripts(recipe("Jenkins", "groovy"))
    store = os.path.join(s.work, "jenkins-store")
    os.makedirs(store)

    def jenkins_build(name, commit, change_request):
        folder = checkout(name, commit)
        env = dict(environment, BUILD_LOG=log_of[commit], JOB_NAME="calc/" + name,
                   BRANCH_NAME=name)
        if change_request:
            env["CHANGE_TARGET"] = "main"
        last = None
        for stage, body in scripts:
            if stage == "New findings" and not change_request:
                continue
            if body is None:  # copyArtifacts: the target's last successful build's files
                os.makedirs(os.path.join(folder, "baseline"))
                for artifact in os.listdir(store):
                    shutil.copy(os.path.join(store, artifact), os.path.join(folder, "baseline"))
                continue
            command = ("sh", "-xe") if not body.startswith("#!") else ("bash",)
            last = shell(folder, body, env, command)
            if last.returncode != 0:
                break
        return last, folder

    main_run, folder = jenkins_build("jenkins-main", s.commit_1, False)
    equal(main_run.returncode, 0, f"Jenkins: main's build: {main_run.stderr}")
    subprocess.run(["xmllint", "--noout", os.path.join(folder, "checkstyle-result.xml")], check=False)
    for artifact in ("build.msg", "build.commit"):  # archiveArtifacts
        shutil.copy(os.path.join(folder, artifact), store)
    pr, _ = jenkins_build("jenkins-pr", s.commit_2, True)
    equal(pr.returncode, 4, f"Jenkins: the change request's stage fails on its new findings: {pr.stderr}")
    check(sc_summary.replace("old.stream", "baseline/build.msg") in pr.stderr.splitlines(),
          f"Jenkins: the gate's summary: {pr.stderr}")
    same, _ = jenkins_build("jenkins-pr-same", s.commit_1, True)
    equal(same.returncode, 0, f"Jenkins: a change that adds nothing passes: {same.stderr}")
