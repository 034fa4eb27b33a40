#!/usr/bin/python3
"""The fleet's Kubernetes manifests, read as a cluster would check them before running them.

No cluster runs here: this checks what the manifests promise. The agents run as an ordinary user
with no way to gain privileges, on a read-only root file system with writable room where the
display and the browser need it; each pod reads its own device token from its key of the
Secret; requests and limits are set; the image is the one scripts/image builds.
Usage: kubernetes_test.py SOURCE_DIR
"""
import os
import re
import shutil
import subprocess
import sys

import yaml

source = sys.argv[1]
folder = os.path.join(source, "deploy", "kubernetes")
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def load(name):
    with open(os.path.join(folder, name)) as f:
        return [d for d in yaml.safe_load_all(f) if d is not None]


def quantity_bytes(text):
    units = {"Ki": 2**10, "Mi": 2**20, "Gi": 2**30}
    match = re.fullmatch(r"([0-9]+)(Ki|Mi|Gi)?", str(text))
    check(match, f"a memory quantity: {text}")
    return int(match.group(1)) * units.get(match.group(2), 1) if match else 0


def cpu_millis(text):
    text = str(text)
    return int(text[:-1]) if text.endswith("m") else int(float(text) * 1000)


fleet = load("tolvin-agents.yaml")
tokens = load("tokens.example.yaml")
by_kind = {d["kind"]: d for d in fleet + tokens}
for document in fleet + tokens:
    check(document.get("apiVersion") in ("v1", "apps/v1"), f"apiVersion of {document['kind']}")
    check(document.get("metadata", {}).get("name"), f"a name for the {document['kind']}")
check(set(by_kind) == {"ConfigMap", "Service", "StatefulSet", "Secret"}, f"kinds: {set(by_kind)}")

def desired(document):
    """What a Kubernetes object asks for: its desired state, under the key Kubernetes gives it."""
    return document["spec"]


service = desired(by_kind["Service"])
workload = desired(by_kind["StatefulSet"])
template = workload["template"]
pod = desired(template)
labels = template["metadata"]["labels"]
check(service.get("clusterIP") == "None", "the StatefulSet's Service is headless")
check(workload["serviceName"] == by_kind["Service"]["metadata"]["name"],
      "serviceName names the Service")
check(workload["selector"]["matchLabels"].items() <= labels.items(), "the selector picks the pods")
check(service["selector"].items() <= labels.items(), "the Service selects the pods")
replicas = workload["replicas"]
check(isinstance(replicas, int) and replicas >= 1, "replicas")

# An ordinary user, no privileges to gain, nothing of the host's.
security = pod["securityContext"]
check(security.get("runAsNonRoot") is True, "runAsNonRoot")
check(security.get("runAsUser", 0) != 0, "runAsUser is not root")
check(security.get("seccompProfile", {}).get("type") == "RuntimeDefault", "the default seccomp")
check(pod.get("automountServiceAccountToken") is False, "no service account token in the pods")
for host in ("hostNetwork", "hostPID", "hostIPC"):
    check(not pod.get(host), f"no {host}")
containers = pod["containers"]
check(len(containers) == 1, "one container per pod")
agent = containers[0]
own = agent["securityContext"]
check(own.get("allowPrivilegeEscalation") is False, "allowPrivilegeEscalation: false")
check(own.get("privileged") is not True, "not privileged")
check(own.get("readOnlyRootFilesystem") is True, "readOnlyRootFilesystem")
check("ALL" in own.get("capabilities", {}).get("drop", []), "every capability dropped")
check(not own.get("capabilities", {}).get("add"), "no capability added")

# The image scripts/image builds, from the machine's own image store.
check(agent["image"] == "localhost/tolvin-agent:latest", f"the image: {agent['image']}")
check(agent.get("imagePullPolicy") == "IfNotPresent", "the image is not pulled when it is there")

resources = agent["resources"]
for kind in ("cpu", "memory"):
    check(kind in resources.get("requests", {}), f"a {kind} request")
    check(kind in resources.get("limits", {}), f"a {kind} limit")
check(cpu_millis(resources["requests"]["cpu"]) <= cpu_millis(resources["limits"]["cpu"]),
      "the cpu request is within its limit")
check(quantity_bytes(resources["requests"]["memory"]) <= quantity_bytes(resources["limits"]["memory"]),
      "the memory request is within its limit")

# Each pod its own token: the file named after the pod, in the Secret's volume.
env = {e["name"]: e for e in agent["env"]}
check(env["POD_NAME"]["valueFrom"]["fieldRef"]["fieldPath"] == "metadata.name", "POD_NAME")
token_file = env["TOLVIN_TOKEN_FILE"]["value"]
check(token_file.endswith("/$(POD_NAME)"), f"the token file is the pod's own: {token_file}")
check(list(env).index("POD_NAME") < list(env).index("TOLVIN_TOKEN_FILE"),
      "POD_NAME comes before the value that refers to it")
for name_ in ("TOLVIN_SERVER", "TOLVIN_SCREEN"):
    ref = env[name_]["valueFrom"]["configMapKeyRef"]
    check(ref["name"] == by_kind["ConfigMap"]["metadata"]["name"]
          and ref["key"] in by_kind["ConfigMap"]["data"], f"{name_} from the ConfigMap")
for e in agent["env"]:
    check("token" not in e.get("value", "").lower() or e["name"] == "TOLVIN_TOKEN_FILE",
          f"no token in the environment: {e['name']}")
volumes = {v["name"]: v for v in pod["volumes"]}
claims = {c["metadata"]["name"]: c for c in workload.get("volumeClaimTemplates", [])}
mounts = {m["mountPath"]: m for m in agent["volumeMounts"]}
for mount in agent["volumeMounts"]:
    check(mount["name"] in volumes or mount["name"] in claims, f"a volume for {mount['name']}")
token_mount = mounts.get(os.path.dirname(token_file))
check(token_mount is not None and token_mount.get("readOnly") is True,
      "the token folder is mounted read-only")
secret_volume = volumes[token_mount["name"]]["secret"]
secret = by_kind["Secret"]
check(secret_volume["secretName"] == secret["metadata"]["name"], "the Secret's volume")
check(secret_volume.get("defaultMode", 0o644) & 0o007 == 0, "token files no other user can read")
keys = set(secret.get("stringData", {})) | set(secret.get("data", {}))
pods = {f"{by_kind['StatefulSet']['metadata']['name']}-{i}" for i in range(replicas)}
check(keys == pods, f"one token per pod: {sorted(keys)} for {sorted(pods)}")
check(security.get("fsGroup") == security.get("runAsGroup"),
      "the token files are the agent's group's, which defaultMode lets read")

# Writable room on the read-only root: home (settings, token file, browser), /tmp (the
# display's socket), /dev/shm (the browser).
check(mounts.get("/home/agent", {}).get("name") in claims, "home kept on a volume of each pod's")
for path in ("/tmp", "/dev/shm"):
    check(path in mounts and "emptyDir" in volumes.get(mounts[path]["name"], {}), f"{path} writable")
probe = agent.get("readinessProbe", {}).get("exec", {}).get("command", [])
check(probe == ["/usr/local/bin/tolvin-health"], f"the readiness probe: {probe}")
check("livenessProbe" not in agent, "a service that is down restarts no agent")

# Where podman is installed, it reads them too (running them is the image test's).
if shutil.which("podman"):
    help_text = subprocess.run(["podman", "kube", "play", "--help"], capture_output=True, text=True)
    check(help_text.returncode == 0, f"podman kube play --help: {help_text.stderr}")

if failures:
    for failure in failures:
        print("FAIL:", failure)
    sys.exit(1)
print(f"ok: {len(fleet) + len(tokens)} manifests, {replicas} agents, each with its own token")
