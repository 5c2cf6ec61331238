#!/usr/bin/env python3
"""Checks of the macOS deliverables that need no Mac.

  DeliverableCheck.py plists --server-plist F --uninstaller-plist F --components-plist F
                             --launch-agent-tool PROGRAM --bundle-identifier ID
  DeliverableCheck.py icns FILE
  DeliverableCheck.py deployment-target --expected VERSION --server-plist F --uninstaller-plist F FILE...
  DeliverableCheck.py workflow-shell --shellcheck PROGRAM WORKFLOW...
  DeliverableCheck.py rejects-faults --launch-agent-tool PROGRAM --shellcheck PROGRAM

plists: the two bundles' Info.plist files, the installer's component list and the launch agent
that the server writes parse as property lists (plistlib, as strict as Apple's XML parser about
structure) and hold the keys, with the types, that LaunchServices, the installer and launchd read.
icns: the application icon holds an image for every size Finder and the Dock ask for, 16 to 1024
pixels, each under the element type that names its size.
deployment-target: every place that names the oldest macOS names the same one.
workflow-shell: every shell step of the workflows passes shellcheck, as the bash of the runner
would run it.
rejects-faults: each check above turned on a faulty copy must fail, or it has gone blind.
"""

import argparse
import os
import plistlib
import re
import struct
import subprocess
import sys
import tempfile


class Fault(Exception):
    pass


# ---- property lists ------------------------------------------------------------------------

def load_plist(path_or_bytes, what):
    try:
        if isinstance(path_or_bytes, bytes):
            return plistlib.loads(path_or_bytes, fmt=plistlib.FMT_XML)
        with open(path_or_bytes, "rb") as file:
            return plistlib.load(file, fmt=plistlib.FMT_XML)
    except Exception as error:  # plistlib passes on expat's errors as they are
        raise Fault(f"{what} is no property list: {error}") from error


def require(plist, key, kind, what, value=None):
    if key not in plist:
        raise Fault(f"{what} lacks {key}")
    if not isinstance(plist[key], kind):
        raise Fault(f"{what}: {key} is a {type(plist[key]).__name__}, not a {kind.__name__}")
    if value is not None and plist[key] != value:
        raise Fault(f"{what}: {key} is {plist[key]!r}, not {value!r}")
    if kind is str and not plist[key]:
        raise Fault(f"{what}: {key} is empty")
    return plist[key]


VERSION = re.compile(r"^[0-9]+(\.[0-9]+){0,2}$")


def check_info_plist(path, what, with_icon):
    plist = load_plist(path, what)
    if not isinstance(plist, dict):
        raise Fault(f"{what} is not a dictionary")
    for key in ("CFBundleExecutable", "CFBundleIdentifier", "CFBundleName", "CFBundleInfoDictionaryVersion",
                "CFBundleShortVersionString", "CFBundleVersion", "LSMinimumSystemVersion"):
        require(plist, key, str, what)
    require(plist, "CFBundlePackageType", str, what, "APPL")
    require(plist, "NSPrincipalClass", str, what, "NSApplication")
    require(plist, "NSHighResolutionCapable", bool, what, True)
    if with_icon:
        require(plist, "CFBundleIconFile", str, what)
    identifier = plist["CFBundleIdentifier"]
    if not re.fullmatch(r"[A-Za-z0-9.-]+", identifier):
        raise Fault(f"{what}: CFBundleIdentifier {identifier!r} has characters outside A-Z a-z 0-9 . -")
    for key in ("CFBundleShortVersionString", "CFBundleVersion", "LSMinimumSystemVersion"):
        if not VERSION.match(plist[key]):
            raise Fault(f"{what}: {key} {plist[key]!r} is not of the form N, N.N or N.N.N")
    return plist


def check_components_plist(path):
    plist = load_plist(path, "the installer's component list")
    if not isinstance(plist, list) or not plist:
        raise Fault("the installer's component list is not a non-empty array")
    for index, component in enumerate(plist):
        what = f"component {index} of the installer's list"
        if not isinstance(component, dict):
            raise Fault(f"{what} is not a dictionary")
        path_in_root = require(component, "RootRelativeBundlePath", str, what)
        if not path_in_root.endswith(".app"):
            raise Fault(f"{what}: RootRelativeBundlePath {path_in_root!r} names no bundle")
        for key in ("BundleIsRelocatable", "BundleIsVersionChecked", "BundleHasStrictIdentifier"):
            require(component, key, bool, what)
        # Relocation would let an update go to wherever a copy was found instead of /Applications.
        require(component, "BundleIsRelocatable", bool, what, False)
        require(component, "BundleOverwriteAction", str, what, "upgrade")


def launch_agent_text(tool, bundle):
    done = subprocess.run([tool, bundle], capture_output=True, check=False)
    if done.returncode != 0:
        raise Fault(f"{tool} failed: {done.stderr.decode(errors='replace')}")
    return done.stdout


def check_launch_agent(text, bundle, label):
    plist = load_plist(text, "the launch agent")
    if not isinstance(plist, dict):
        raise Fault("the launch agent is not a dictionary")
    require(plist, "Label", str, "the launch agent", label)
    arguments = require(plist, "ProgramArguments", list, "the launch agent")
    expected = [bundle + "/Contents/MacOS/Quorvane_Server", "--autostart"]
    if arguments != expected:
        raise Fault(f"the launch agent's ProgramArguments are {arguments!r}, not {expected!r}")
    require(plist, "RunAtLoad", bool, "the launch agent", True)
    # Login Items in System Settings names the agent by this bundle (macOS 13 and later).
    associated = plist.get("AssociatedBundleIdentifiers")
    if associated not in (label, [label]):
        raise Fault(f"the launch agent's AssociatedBundleIdentifiers is {associated!r}, not {label!r}")
    # launchd refuses a job with both, and a Program would ignore the arguments' first word.
    if "Program" in plist:
        raise Fault("the launch agent names a Program besides its ProgramArguments")


def check_distribution(path, package_identifier, minimum):
    import xml.etree.ElementTree as ElementTree

    try:
        root = ElementTree.parse(path).getroot()
    except ElementTree.ParseError as error:
        raise Fault(f"the installer's distribution is no XML: {error}") from error
    if root.tag != "installer-gui-script":
        raise Fault(f"the installer's distribution is an {root.tag}, not an installer-gui-script")
    options = root.find("options")
    # Without hostArchitectures an Intel Mac is asked to install Rosetta for an arm64-only package.
    architectures = set((options.get("hostArchitectures", "") if options is not None else "").split(","))
    if not {"arm64", "x86_64"} <= architectures:
        raise Fault(f"the installer's distribution names the architectures {sorted(architectures)}, "
                    "not arm64 and x86_64")
    versions = [element.get("min") for element in root.iter("os-version")]
    if versions != [minimum]:
        raise Fault(f"the installer's distribution allows macOS {versions}, not {minimum} and later")
    references = [element for element in root.iter("pkg-ref") if (element.text or "").strip()]
    if len(references) != 1 or references[0].get("id") != package_identifier:
        raise Fault(f"the installer's distribution does not name the one package {package_identifier}")


# Bundle paths as a user may have them: with spaces, and with characters XML reserves.
AGENT_BUNDLES = ("/Applications/Quorvane_Server.app", "/Users/Ann & Bo/Apps/<Q> \"Server\" 'test'.app")


def check_plists(options):
    check_info_plist(options.server_plist, "the server's Info.plist", True)
    check_info_plist(options.uninstaller_plist, "the uninstaller's Info.plist", False)
    check_components_plist(options.components_plist)
    minimum = load_plist(options.server_plist, "the server's Info.plist")["LSMinimumSystemVersion"]
    check_distribution(options.distribution, options.package_identifier, minimum)
    for bundle in AGENT_BUNDLES:
        check_launch_agent(launch_agent_text(options.launch_agent_tool, bundle), bundle, options.bundle_identifier)
    print("Info.plist files, component list, distribution and launch agent parse and hold their keys")


# ---- the icon ------------------------------------------------------------------------------

# Element types of PNG images and the pixel size each stands for, as iconutil writes them.
ICNS_TYPES = {b"icp4": 16, b"icp5": 32, b"icp6": 64, b"ic07": 128, b"ic08": 256, b"ic09": 512,
              b"ic10": 1024, b"ic11": 32, b"ic12": 64, b"ic13": 256, b"ic14": 512}
ICNS_SIZES = (16, 32, 64, 128, 256, 512, 1024)
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def icns_elements(data):
    if len(data) < 8 or data[:4] != b"icns":
        raise Fault("the icon does not start with 'icns'")
    (total,) = struct.unpack(">I", data[4:8])
    if total != len(data):
        raise Fault(f"the icon says it is {total} bytes long, the file has {len(data)}")
    elements = []
    at = 8
    while at < len(data):
        if at + 8 > len(data):
            raise Fault("the icon ends inside an element header")
        kind = data[at:at + 4]
        (length,) = struct.unpack(">I", data[at + 4:at + 8])
        if length < 8 or at + length > len(data):
            raise Fault(f"element {kind!r} runs past the end of the icon")
        elements.append((kind, data[at + 8:at + length]))
        at += length
    return elements


def check_icns(data):
    found = set()
    for kind, payload in icns_elements(data):
        if kind not in ICNS_TYPES:
            continue
        if payload[:8] != PNG_SIGNATURE or payload[12:16] != b"IHDR":
            raise Fault(f"element {kind.decode()} is not a PNG image")
        width, height = struct.unpack(">II", payload[16:24])
        size = ICNS_TYPES[kind]
        if (width, height) != (size, size):
            raise Fault(f"element {kind.decode()} should be {size}x{size} pixels, it is {width}x{height}")
        found.add(size)
    missing = [size for size in ICNS_SIZES if size not in found]
    if missing:
        raise Fault("the icon has no image of " + ", ".join(f"{size}x{size}" for size in missing) + " pixels")


def check_icns_file(options):
    with open(options.file, "rb") as file:
        check_icns(file.read())
    print("the icon holds every size from 16 to 1024 pixels")


# ---- the deployment target ------------------------------------------------------------------

# What names the oldest macOS in a text file: CMake's variable, the compilers' environment
# variable, the installer's os-version element.
TARGET_PATTERNS = (
    re.compile(r"CMAKE_OSX_DEPLOYMENT_TARGET[\"']?\s*[=:]?\s*[\"']?([0-9][0-9.]*)"),
    re.compile(r"MACOSX_DEPLOYMENT_TARGET[\"']?\s*[=:]\s*[\"']?([0-9][0-9.]*)"),
    re.compile(r"-mmacosx-version-min=([0-9][0-9.]*)"),
    re.compile(r"<os-version\s+min=\"([0-9][0-9.]*)\""),
)


def targets_in_text(text):
    found = []
    for pattern in TARGET_PATTERNS:
        found.extend(pattern.findall(text))
    return found


def check_deployment_target(expected, server_plist, uninstaller_plist, files):
    named = {}
    for what, path in (("the server's Info.plist", server_plist), ("the uninstaller's Info.plist",
                                                                     uninstaller_plist)):
        named[what] = [load_plist(path, what).get("LSMinimumSystemVersion")]
    for path in files:
        with open(path, encoding="utf-8") as file:
            values = targets_in_text(file.read())
        if not values:
            raise Fault(f"{path} names no deployment target")
        named[path] = values
    wrong = {where: values for where, values in named.items() if any(value != expected for value in values)}
    if wrong:
        raise Fault("the deployment target is not " + expected + " everywhere: " +
                    "; ".join(f"{where}: {', '.join(map(str, values))}" for where, values in wrong.items()))


def check_deployment(options):
    check_deployment_target(options.expected, options.server_plist, options.uninstaller_plist, options.files)
    print(f"the deployment target is {options.expected} everywhere")


# ---- the workflows' shell steps ---------------------------------------------------------------

EXPRESSION = re.compile(r"\$\{\{.*?\}\}")


def shell_steps(workflow_path):
    import yaml  # Debian's python3-yaml; only this check needs it

    with open(workflow_path, encoding="utf-8") as file:
        workflow = yaml.safe_load(file)
    steps = []
    for job_name, job in (workflow.get("jobs") or {}).items():
        default_shell = ((job.get("defaults") or {}).get("run") or {}).get("shell", "bash")
        for index, step in enumerate(job.get("steps") or []):
            if "run" not in step:
                continue
            shell = step.get("shell", default_shell)
            name = step.get("name", f"step {index + 1}")
            steps.append((f"{os.path.basename(workflow_path)}: {job_name}: {name}", shell, step["run"]))
    return steps


def shellcheck_step(shellcheck, shell, script):
    """shellcheck's findings for one step, empty when it passes."""
    if not shell.startswith(("bash", "sh")):
        return f"runs in {shell}, which this check cannot read"
    # GitHub puts the expressions in before the shell sees the text: a plain word stands in.
    script = EXPRESSION.sub("GITHUB_EXPRESSION", script)
    # The runner's bash for a step without a shell of its own: bash -e {0}.
    dialect = "sh" if shell.startswith("sh") else "bash"
    with tempfile.NamedTemporaryFile("w", suffix=".sh", delete=False) as file:
        file.write(f"#!/usr/bin/env {dialect}\nset -e\n{script}")
        path = file.name
    try:
        done = subprocess.run([shellcheck, "--shell", dialect, "--severity", "style", path],
                              capture_output=True, text=True, check=False)
    finally:
        os.unlink(path)
    return "" if done.returncode == 0 else done.stdout + done.stderr


def check_workflow_shell(options):
    failures = []
    count = 0
    for workflow in options.workflows:
        steps = shell_steps(workflow)
        if not steps:
            raise Fault(f"{workflow} has no shell step: the search is broken")
        for name, shell, script in steps:
            count += 1
            findings = shellcheck_step(options.shellcheck, shell, script)
            if findings:
                failures.append(f"{name}\n{findings}")
    for script in options.scripts or []:
        with open(script, encoding="utf-8") as file:
            first = file.readline()
        dialect = "sh" if first.strip() in ("#!/bin/sh", "#!/usr/bin/env sh") else "bash"
        done = subprocess.run([options.shellcheck, "--shell", dialect, "--severity", "style", script],
                              capture_output=True, text=True, check=False)
        count += 1
        if done.returncode != 0:
            failures.append(f"{script}\n{done.stdout}{done.stderr}")
    if failures:
        raise Fault("shellcheck finds fault with:\n" + "\n".join(failures))
    print(f"every shell step and script passes shellcheck ({count} in all)")


# ---- each check turned on faulty copies ------------------------------------------------------

GOOD_INFO = {
    "CFBundleExecutable": "Quorvane_Server", "CFBundleIdentifier": "com.vendarel.QuorvaneServer",
    "CFBundleName": "Quorvane Server", "CFBundleInfoDictionaryVersion": "6.0", "CFBundlePackageType": "APPL",
    "CFBundleShortVersionString": "1.0.3", "CFBundleVersion": "1.0.3", "LSMinimumSystemVersion": "12.0",
    "NSPrincipalClass": "NSApplication", "NSHighResolutionCapable": True, "CFBundleIconFile": "Quorvane",
}
GOOD_AGENT = {"Label": "com.vendarel.QuorvaneServer", "AssociatedBundleIdentifiers": "com.vendarel.QuorvaneServer",
              "ProgramArguments": ["/Applications/Quorvane_Server.app/Contents/MacOS/Quorvane_Server", "--autostart"],
              "RunAtLoad": True}


DISTRIBUTION = """<?xml version="1.0" encoding="utf-8"?>
<installer-gui-script minSpecVersion="2">
  <options customize="never" hostArchitectures="arm64,x86_64"/>
  <allowed-os-versions><os-version min="12.0"/></allowed-os-versions>
  <choice id="c"><pkg-ref id="com.vendarel.QuorvaneServer"/></choice>
  <pkg-ref id="com.vendarel.QuorvaneServer" version="1.0.3">Quorvane_Server-component.pkg</pkg-ref>
</installer-gui-script>
"""


def png_of(size):
    return PNG_SIGNATURE + struct.pack(">I", 13) + b"IHDR" + struct.pack(">II", size, size) + b"\x08\x06\x00\x00\x00"


def icns_of(elements):
    body = b"".join(kind + struct.pack(">I", len(payload) + 8) + payload for kind, payload in elements)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


GOOD_ICON = [(b"icp4", png_of(16)), (b"icp5", png_of(32)), (b"icp6", png_of(64)), (b"ic07", png_of(128)),
             (b"ic08", png_of(256)), (b"ic09", png_of(512)), (b"ic10", png_of(1024))]


def without(mapping, key):
    return {k: v for k, v in mapping.items() if k != key}


def with_value(mapping, key, value):
    return {**mapping, key: value}


def rejects_faults(options):
    with tempfile.TemporaryDirectory(prefix="qv-deliverable-") as folder:
        judge_cases(options, folder)


def judge_cases(options, folder):

    def plist_file(name, value):
        path = os.path.join(folder, name)
        with open(path, "wb") as file:
            plistlib.dump(value, file, fmt=plistlib.FMT_XML)
        return path

    def text_file(name, text):
        path = os.path.join(folder, name)
        with open(path, "w", encoding="utf-8") as file:
            file.write(text)
        return path

    good_info = plist_file("good.plist", GOOD_INFO)
    agent_bundle = "/Applications/Quorvane_Server.app"
    good_agent = plistlib.dumps(GOOD_AGENT, fmt=plistlib.FMT_XML)
    # Each case: what it breaks, and the check that must then fail. The first ones pass, so that
    # a check failing on everything counts as blind too.
    cases = [
        ("a good Info.plist", True, lambda: check_info_plist(good_info, "x", True)),
        ("a good launch agent", True, lambda: check_launch_agent(good_agent, agent_bundle, GOOD_AGENT["Label"])),
        ("the launch agent the server writes", True, lambda: check_launch_agent(
            launch_agent_text(options.launch_agent_tool, agent_bundle), agent_bundle, GOOD_AGENT["Label"])),
        ("a good distribution", True,
         lambda: check_distribution(text_file("i.xml", DISTRIBUTION), "com.vendarel.QuorvaneServer", "12.0")),
        ("a good icon", True, lambda: check_icns(icns_of(GOOD_ICON))),
        ("a shell step without fault", True,
         lambda: none_or_raise(shellcheck_step(options.shellcheck, "bash", 'cd "$(dirname "$0")"\n'))),
        ("Info.plist without CFBundleExecutable", False,
         lambda: check_info_plist(plist_file("a.plist", without(GOOD_INFO, "CFBundleExecutable")), "x", True)),
        ("Info.plist of another package type", False,
         lambda: check_info_plist(plist_file("b.plist", with_value(GOOD_INFO, "CFBundlePackageType", "BNDL")),
                                  "x", True)),
        ("Info.plist with the minimum system as a number", False,
         lambda: check_info_plist(plist_file("c.plist", with_value(GOOD_INFO, "LSMinimumSystemVersion", 12)),
                                  "x", True)),
        ("Info.plist that is not well-formed", False,
         lambda: check_info_plist(text_file("d.plist", open(good_info, encoding="utf-8").read().replace(
             "</dict>", "")), "x", True)),
        ("Info.plist with an unescaped ampersand", False,
         lambda: check_info_plist(text_file("e.plist", open(good_info, encoding="utf-8").read().replace(
             "Quorvane Server", "Quorvane & Server")), "x", True)),
        ("a relocatable component", False,
         lambda: check_components_plist(plist_file("f.plist", [{
             "RootRelativeBundlePath": "Quorvane_Server.app", "BundleIsRelocatable": True,
             "BundleIsVersionChecked": False, "BundleHasStrictIdentifier": True,
             "BundleOverwriteAction": "upgrade"}]))),
        ("a launch agent without RunAtLoad", False,
         lambda: check_launch_agent(plistlib.dumps(without(GOOD_AGENT, "RunAtLoad")), agent_bundle,
                                    GOOD_AGENT["Label"])),
        ("a launch agent whose program is a string", False,
         lambda: check_launch_agent(plistlib.dumps(with_value(GOOD_AGENT, "ProgramArguments", "x --autostart")),
                                    agent_bundle, GOOD_AGENT["Label"])),
        ("a launch agent of another label", False,
         lambda: check_launch_agent(good_agent, agent_bundle, "com.example.other")),
        ("a distribution for arm64 only", False,
         lambda: check_distribution(text_file("g.xml", DISTRIBUTION.replace("arm64,x86_64", "arm64")),
                                    "com.vendarel.QuorvaneServer", "12.0")),
        ("a distribution for macOS 14 and later", False,
         lambda: check_distribution(text_file("h.xml", DISTRIBUTION.replace('min="12.0"', 'min="14.0"')),
                                    "com.vendarel.QuorvaneServer", "12.0")),
        ("an icon without 1024 pixels", False, lambda: check_icns(icns_of(GOOD_ICON[:-1]))),
        ("an icon whose 16 is 32 pixels", False,
         lambda: check_icns(icns_of([(b"icp4", png_of(32))] + GOOD_ICON[1:]))),
        ("an icon of the wrong length", False, lambda: check_icns(icns_of(GOOD_ICON)[:-3])),
        ("a deployment target that differs", False,
         lambda: check_deployment_target("12.0", good_info, good_info,
                                         [text_file("w.yml", "env:\n  MACOSX_DEPLOYMENT_TARGET: '13.0'\n")])),
        ("a file that names no deployment target", False,
         lambda: check_deployment_target("12.0", good_info, good_info, [text_file("n.txt", "nothing\n")])),
        ("a shell step with an unquoted command substitution", False,
         lambda: none_or_raise(shellcheck_step(options.shellcheck, "bash", "cd $(dirname $0)\n"))),
        ("a shell step looping over ls", False,
         lambda: none_or_raise(shellcheck_step(options.shellcheck, "bash", 'for f in $(ls *.pkg); do echo "$f"; done\n'))),
    ]
    wrong = []
    for name, should_pass, run in cases:
        try:
            run()
            passed = True
            reason = ""
        except Fault as error:
            passed = False
            reason = str(error)
        if passed != should_pass:
            wrong.append(f"{name}: {'passed' if passed else 'failed (' + reason + ')'}")
        else:
            print(f"{'passes' if passed else 'rejected'}: {name}" + (f" ({reason})" if reason else ""))
    if wrong:
        raise Fault("the deliverable checks misjudge: " + "; ".join(wrong))


def none_or_raise(findings):
    if findings:
        raise Fault(findings.strip().splitlines()[-1] if findings.strip() else "shellcheck failed")


def main():
    parser = argparse.ArgumentParser()
    commands = parser.add_subparsers(dest="command", required=True)
    plists = commands.add_parser("plists")
    plists.add_argument("--server-plist", required=True)
    plists.add_argument("--uninstaller-plist", required=True)
    plists.add_argument("--components-plist", required=True)
    plists.add_argument("--distribution", required=True)
    plists.add_argument("--package-identifier", required=True)
    plists.add_argument("--launch-agent-tool", required=True)
    plists.add_argument("--bundle-identifier", required=True)
    plists.set_defaults(run=check_plists)
    icns = commands.add_parser("icns")
    icns.add_argument("file")
    icns.set_defaults(run=check_icns_file)
    deployment = commands.add_parser("deployment-target")
    deployment.add_argument("--expected", required=True)
    deployment.add_argument("--server-plist", required=True)
    deployment.add_argument("--uninstaller-plist", required=True)
    deployment.add_argument("files", nargs="+")
    deployment.set_defaults(run=check_deployment)
    workflow = commands.add_parser("workflow-shell")
    workflow.add_argument("--shellcheck", required=True)
    workflow.add_argument("workflows", nargs="+")
    workflow.add_argument("--scripts", nargs="*")
    workflow.set_defaults(run=check_workflow_shell)
    faults = commands.add_parser("rejects-faults")
    faults.add_argument("--launch-agent-tool", required=True)
    faults.add_argument("--shellcheck", required=True)
    faults.set_defaults(run=rejects_faults)
    options = parser.parse_args()
    try:
        options.run(options)
    except Fault as error:
        sys.exit(f"macOS deliverable check: {error}")


if __name__ == "__main__":
    main()
