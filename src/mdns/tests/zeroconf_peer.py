#!/usr/bin/python3
"""The real mDNS peer of the interop test, run in the second namespace with Debian's python3-zeroconf.

Reads commands from standard input, one per line, and prints one JSON object per line for each event:
  register TYPE INSTANCE PORT KEY=VALUE...   -> {"event": "registered", "name": ...}
  browse TYPE                                -> {"event": "added"|"updated"|"removed", "name", ...}
  legacy ADDRESS TYPE                        -> {"event": "legacy", "id", "answers", ...}: a unicast question
  sniff TYPE COUNT                           -> {"event": "sniffing"}, then {"event": "sniffed", "unicast": [...]}:
                                                whether each of the next COUNT PTR questions for TYPE heard on
                                                the group asked for a unicast reply (QU)
  quit
Everything stays on the namespace's one veth interface.
"""
import json
import socket
import sys

from zeroconf import (DNSIncoming, DNSOutgoing, DNSQuestion, IPVersion, ServiceBrowser, ServiceInfo,
                      ServiceStateChange, Zeroconf)

import zeroconf._services.info as _zeroconf_info
from zeroconf._utils.name import service_type_name as _service_type_name

# "_tezgaro-satellite" has 17 characters; zeroconf registers only RFC 6335's 15 unless told not to be strict.
_zeroconf_info.service_type_name = lambda name, strict=True: _service_type_name(name, strict=False)

_TYPE_PTR = 12
_CLASS_IN = 1

zc = Zeroconf(ip_version=IPVersion.V4Only)


def emit(**fields):
    print(json.dumps(fields), flush=True)


def on_change(zeroconf, service_type, name, state_change):
    if state_change is ServiceStateChange.Removed:
        emit(event="removed", type=service_type, name=name)
        return
    info = zeroconf.get_service_info(service_type, name, timeout=3000)
    if info is None:
        emit(event="unresolved", type=service_type, name=name)
        return
    records = {}
    cache = zeroconf.cache
    for record_type, type_name in ((33, "srv"), (16, "txt"), (12, "ptr")):
        key = service_type if record_type == 12 else name
        for entry in cache.entries_with_name(key.lower()):
            if entry.type == record_type and (record_type != 12 or getattr(entry, "alias", "") == name):
                records[type_name] = entry.ttl
    for entry in cache.entries_with_name((info.server or "").lower()):
        if entry.type == 1:
            records["a"] = entry.ttl
    emit(event="added" if state_change is ServiceStateChange.Added else "updated",
         type=service_type, name=name, server=info.server, port=info.port,
         addresses=info.parsed_addresses(),
         properties={k.decode(): (v.decode() if v is not None else None) for k, v in info.properties.items()},
         ttls=records)


browsers = []
for line in sys.stdin:
    words = line.split()
    if not words:
        continue
    if words[0] == "register":
        service_type, instance, port = words[1], words[2], int(words[3])
        properties = dict(word.split("=", 1) for word in words[4:])
        info = ServiceInfo(service_type, f"{instance}.{service_type}", port=port, properties=properties,
                           server="lanpeer-b.local.", addresses=[socket.inet_aton("198.18.0.2")])
        zc.register_service(info)
        emit(event="registered", name=info.name)
    elif words[0] == "browse":
        browsers.append(ServiceBrowser(zc, words[1], handlers=[on_change]))
        emit(event="browsing", type=words[1])
    elif words[0] == "legacy":
        # A plain DNS client: a question from an ordinary port, sent straight to the responder.
        query = DNSOutgoing(0, multicast=False, id_=0x4242)
        query.add_question(DNSQuestion(words[2], _TYPE_PTR, _CLASS_IN))
        client = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        client.settimeout(5)
        client.sendto(query.packets()[0], (words[1], 5353))
        try:
            data, sender = client.recvfrom(9000)
        except socket.timeout:
            emit(event="legacy-timeout")
            continue
        reply = DNSIncoming(data)
        emit(event="legacy", id=reply.id, sender_port=sender[1], questions=[q.name for q in reply.questions],
             answers=[{"name": r.name, "type": r.type, "ttl": r.ttl, "unique": r.unique} for r in reply.answers])
    elif words[0] == "sniff":
        service_type, count = words[1].lower(), int(words[2])
        listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
        listener.bind(("", 5353))
        listener.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                            socket.inet_aton("224.0.0.251") + socket.inet_aton("198.18.0.2"))
        emit(event="sniffing")
        unicast = []
        while len(unicast) < count:
            data, _ = listener.recvfrom(9000)
            try:
                message = DNSIncoming(data)
            except Exception:
                continue
            if not message.is_query():
                continue
            for question in message.questions:
                if question.type == _TYPE_PTR and question.name.lower() == service_type:
                    unicast.append(bool(question.unicast))
        listener.close()
        emit(event="sniffed", unicast=unicast[:count])
    elif words[0] == "quit":
        break
zc.close()
