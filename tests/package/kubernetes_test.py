#!/usr/bin/python3
"""The fleet's Kubernetes manifests, read as a cluster would check them before running them.

No cluster runs here: this checks what the manifests promise. The agents run as an ordinary user
with no way to gain privileges, on a read-only root file system with writable room where the
display and the browser need it; each pod reads its own device token from its key of the
Secret; requests and limits are set; the image is the one scripts/image builds.
Usage: kubernetes_test.py SOURCE_DIR
"""
import copy
import os
import re
import shutil
import subprocess
import sys

import yaml

# The image test's stand-in for the StatefulSet controller, beside this file.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import statefulset_pods  # noqa: E402
from statefulset_pods import desired  # noqa: E402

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

# The image test's stand-in for the StatefulSet controller (podman 4.3 plays no StatefulSet):
# the pods it renders are the template's, with nothing of the security context, resources,
# probes, image or variables lost on the way; only what it says it changes differs.

rendered = statefulset_pods.render(fleet + tokens)
rendered_pods = [d for d in rendered if d["kind"] == "Pod"]
rendered_claims = [d for d in rendered if d["kind"] == "PersistentVolumeClaim"]
check([d["metadata"]["name"] for d in rendered_pods] == sorted(pods),
      f"the rendered pods: {[d['metadata']['name'] for d in rendered_pods]}")
check(sorted(d["metadata"]["name"] for d in rendered_claims)
      == sorted(f"{c}-{p}" for c in claims for p in pods), "a claim of each template per pod")
check({d["kind"] for d in rendered} == {"ConfigMap", "Service", "Pod", "PersistentVolumeClaim"},
      f"rendered kinds: {sorted({d['kind'] for d in rendered})}")
for made in rendered_pods:
    name_ = made["metadata"]["name"]
    check(made["metadata"]["labels"].items() >= labels.items(), f"{name_}: the template's labels")
    own = ("volumes", "containers", "hostname", "subdomain")
    check({k: v for k, v in desired(made).items() if k not in own}
          == {k: v for k, v in pod.items() if k not in own}, f"{name_}: the template's pod")
    check(desired(made)["hostname"] == name_ and desired(made)["subdomain"] == workload["serviceName"],
          f"{name_}: its hostname in the Service's domain")
    made_agent = desired(made)["containers"][0]
    for key, value in agent.items():
        if key not in ("env", "volumeMounts"):
            check(made_agent.get(key) == value, f"{name_}: the container's {key}")
    check([e["name"] for e in made_agent["env"]] == list(env), f"{name_}: the variables")
    for given, kept in zip(agent["env"], made_agent["env"]):
        check(given.get("valueFrom") == kept.get("valueFrom"), f"{name_}: {given['name']}")
    check(made_agent["env"][-1]["value"] == f"/run/secrets/tolvin/{name_}",
          f"{name_}: $(POD_NAME) expanded as the kubelet does: {made_agent['env'][-1]}")
    made_volumes = {v["name"]: v for v in desired(made)["volumes"]}
    made_mounts = {m["mountPath"]: m for m in made_agent["volumeMounts"]}
    check(set(made_mounts) == set(mounts), f"{name_}: the mount points")
    for path, mount in mounts.items():
        source = made_volumes[made_mounts[path]["name"]]
        check({k: v for k, v in made_mounts[path].items() if k != "name"}
              == {k: v for k, v in mount.items() if k != "name"}, f"{name_}: the mount of {path}")
        if mount["name"] in claims:
            check(source["persistentVolumeClaim"]["claimName"] == f"{mount['name']}-{name_}",
                  f"{name_}: its own claim at {path}")
        else:
            expected = copy.deepcopy(volumes[mount["name"]])
            expected.get("secret", {}).setdefault("optional", False)
            check({k: v for k, v in source.items() if k != "name"}
                  == {k: v for k, v in expected.items() if k != "name"},
                  f"{name_}: the volume at {path}")
# podman 4.3 makes one volume of each emptyDir's name, shared by the pods that name it.
scratch = [v["name"] for d in rendered_pods for v in desired(d)["volumes"] if "emptyDir" in v]
check(len(scratch) == len(set(scratch)), f"each pod's emptyDir volumes its own: {scratch}")
# The test's overrides: the image and the ConfigMap's keys, nothing else.
overridden = statefulset_pods.render(fleet, image="localhost/other:1", config={"server": "http://x"})
check(all(c["image"] == "localhost/other:1" for d in overridden if d["kind"] == "Pod"
          for c in desired(d)["containers"]), "--image")
check([d["data"] for d in overridden if d["kind"] == "ConfigMap"]
      == [by_kind["ConfigMap"]["data"] | {"server": "http://x"}], "--config")
# The Secret as podman 4.3's secret volumes read it: each value as it is.
check(statefulset_pods.podman_secret(
    {"metadata": {"name": "s"}, "data": {"a": "dG9rZW4tYQ=="}, "stringData": {"b": "token-b"}})
      ["data"] == {"a": "token-a", "b": "token-b"}, "the Secret for podman")
check(statefulset_pods.expand("$(A)/$$(A)/$(B)", {"A": "x"}) == "x/$(A)/$(B)",
      "$(NAME) expanded, $$ escaped, unknown names kept")

# Where podman is installed, it reads them too (running them is the image test's).
if shutil.which("podman"):
    help_text = subprocess.run(["podman", "kube", "play", "--help"], capture_output=True, text=True)
    check(help_text.returncode == 0, f"podman kube play --help: {help_text.stderr}")

if failures:
    for failure in failures:
        print("FAIL:", failure)
    sys.exit(1)
print(f"ok: {len(fleet) + len(tokens)} manifests, {replicas} agents, each with its own token")
