#!/usr/bin/python3
"""The image test's stand-in for Kubernetes' StatefulSet controller, for `podman kube play`.

Debian 12's podman (4.3) plays Pods, PersistentVolumeClaims and ConfigMaps but no StatefulSet.
This renders the manifests' StatefulSets as their controller would make them: for each ordinal
i a Pod named NAME-i with the template's metadata and desired state, the labels the controller adds, its
hostname and subdomain, and each volumeClaimTemplate as a PersistentVolumeClaim CLAIM-NAME-i the
pod's volume CLAIM refers to. Other kinds pass through as they are (podman ignores a Service).
Then the few changes podman 4.3 needs to play the pods as a cluster runs them (for_podman_4_3),
and the test's own overrides (--image, --config). It is no deploy tool: clusters run the
manifests as they are.

  statefulset_pods.py [--image IMAGE] [--config KEY=VALUE]... MANIFEST... > pods.yaml
      the StatefulSets' pods; --image replaces every container's image, --config sets a key of
      every ConfigMap
  statefulset_pods.py --podman-secret < secret.yaml | podman secret create NAME -
      a Kubernetes Secret (data in base64, or stringData) in the form podman 4.3's secret
      volumes read: a Secret whose data holds each value as it is (podman 4.3 neither decodes
      base64 there nor reads stringData)
"""
import argparse
import base64
import copy
import re
import sys

import yaml

# What names an object and what the cluster reports of it; the one other section of a
# workload, a service or a claim is what it asks for.
IDENTITY_AND_STATUS = ("apiVersion", "kind", "metadata", "status")


def desired_key(document):
    """The key of what an object asks for: its one section beside its identity and status."""
    (key,) = [k for k in document if k not in IDENTITY_AND_STATUS]
    return key


def desired(document):
    """What an object asks for (a pod's containers and volumes, a workload's template)."""
    return document[desired_key(document)]


def claim_name(claim, pod):
    return f"{claim}-{pod}"


def statefulset_objects(statefulset):
    """The PersistentVolumeClaims and Pods a StatefulSet's controller makes, in ordinal order."""
    name = statefulset["metadata"]["name"]
    workload = desired(statefulset)
    template = workload["template"]
    objects = []
    for ordinal in range(workload.get("replicas", 1)):
        pod_name = f"{name}-{ordinal}"
        metadata = copy.deepcopy(template.get("metadata", {}))
        metadata["name"] = pod_name
        metadata.setdefault("labels", {}).update({
            "statefulset.kubernetes.io/pod-name": pod_name,
            "apps.kubernetes.io/pod-index": str(ordinal),
        })
        pod = copy.deepcopy(desired(template))
        pod["hostname"] = pod_name
        pod["subdomain"] = workload["serviceName"]
        volumes = pod.setdefault("volumes", [])
        for claim in workload.get("volumeClaimTemplates", []):
            claim_metadata = copy.deepcopy(claim.get("metadata", {}))
            claim_metadata["name"] = claim_name(claim["metadata"]["name"], pod_name)
            claim_metadata.setdefault("labels", {}).update(workload["selector"]["matchLabels"])
            objects.append({"apiVersion": "v1", "kind": "PersistentVolumeClaim",
                            "metadata": claim_metadata,
                            desired_key(claim): copy.deepcopy(desired(claim))})
            volumes.append({"name": claim["metadata"]["name"], "persistentVolumeClaim": {
                "claimName": claim_metadata["name"]}})
        objects.append({"apiVersion": "v1", "kind": "Pod", "metadata": metadata,
                        desired_key(template): pod})
    return objects


def expand(value, known):
    """A container's $(NAME) references to its earlier variables, as the kubelet expands them."""
    return re.sub(r"\$\$|\$\(([A-Za-z_][A-Za-z0-9_.-]*)\)",
                  lambda m: "$" if m.group(0) == "$$" else known.get(m.group(1), m.group(0)),
                  value)


def for_podman_4_3(pod):
    """What podman 4.3 needs to run the pod as a cluster would; nothing else of the pod changes.

    - Variables: the kubelet expands $(NAME) in a variable's value; podman 4.3 passes it on as
      it is. Expanded here, from the variables before it that have a value here (given ones,
      and the pod's name through fieldRef metadata.name).
    - Secret volumes: podman 4.3 reads `optional` without its default (false): given.
    - emptyDir volumes: podman 4.3 makes each a volume named after the pod's volume, shared by
      every pod with a volume of that name: named after the pod too.
    """
    name = pod["metadata"]["name"]
    renamed = {}
    for volume in desired(pod).get("volumes", []):
        if "secret" in volume:
            volume["secret"].setdefault("optional", False)
        if "emptyDir" in volume:
            renamed[volume["name"]] = volume["name"] = f"{name}-{volume['name']}"
    for container in desired(pod).get("initContainers", []) + desired(pod)["containers"]:
        known = {}
        for variable in container.get("env", []):
            if "value" in variable:
                variable["value"] = expand(variable["value"], known)
                known[variable["name"]] = variable["value"]
            elif variable.get("valueFrom", {}).get("fieldRef", {}).get("fieldPath") == "metadata.name":
                known[variable["name"]] = name
        for mount in container.get("volumeMounts", []):
            mount["name"] = renamed.get(mount["name"], mount["name"])


def render(documents, image=None, config=None):
    out = []
    for document in documents:
        if document["kind"] == "StatefulSet":
            for made in statefulset_objects(document):
                if made["kind"] == "Pod":
                    for_podman_4_3(made)
                    for container in desired(made)["containers"]:
                        container["image"] = image or container["image"]
                out.append(made)
        elif document["kind"] == "Secret":
            continue  # given to podman with --podman-secret: played, its volumes read nothing
        else:
            document = copy.deepcopy(document)
            if document["kind"] == "ConfigMap":
                document.setdefault("data", {}).update(config or {})
            out.append(document)
    return out


def podman_secret(secret):
    """A Kubernetes Secret with each value as podman 4.3's secret volumes write it in the file."""
    values = {key: base64.b64decode(value).decode() for key, value in secret.get("data", {}).items()}
    values.update(secret.get("stringData", {}))
    return {"apiVersion": "v1", "kind": "Secret", "metadata": {"name": secret["metadata"]["name"]},
            "type": secret.get("type", "Opaque"), "data": values}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--image")
    parser.add_argument("--config", action="append", default=[], metavar="KEY=VALUE")
    parser.add_argument("--podman-secret", action="store_true")
    parser.add_argument("manifests", nargs="*")
    args = parser.parse_args()
    if args.podman_secret:
        yaml.safe_dump(podman_secret(yaml.safe_load(sys.stdin)), sys.stdout, sort_keys=False)
        return
    documents = []
    for path in args.manifests:
        with open(path) as f:
            documents += [d for d in yaml.safe_load_all(f) if d is not None]
    config = dict(pair.split("=", 1) for pair in args.config)
    yaml.safe_dump_all(render(documents, args.image, config), sys.stdout, sort_keys=False)


if __name__ == "__main__":
    main()
