#!/usr/bin/python3
"""Announces printer services with Debian's python3-zeroconf for printer_discover.sh, in the peer namespace.

Each argument is TYPE,INSTANCE,ADDRESS[,KEY=VALUE...]. Prints "announced" once all are registered and keeps them
until standard input closes.
"""
import socket
import sys

from zeroconf import IPVersion, ServiceInfo, Zeroconf

zc = Zeroconf(ip_version=IPVersion.V4Only)
infos = []
for index, spec in enumerate(sys.argv[1:]):
    service_type, instance, address, *pairs = spec.split(",")
    properties = dict(pair.split("=", 1) for pair in pairs)
    info = ServiceInfo(service_type, f"{instance}.{service_type}", port=631, properties=properties,
                       server=f"printer-{index}.local.", addresses=[socket.inet_aton(address)])
    zc.register_service(info)
    infos.append(info)
print("announced", flush=True)
sys.stdin.read()
for info in infos:
    zc.unregister_service(info)
zc.close()
