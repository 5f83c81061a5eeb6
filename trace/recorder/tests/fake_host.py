#!/usr/bin/env python3
"""A debuggee host that loads nothing: it reports success, answers Connect,
then answers Stop with the notification in FAKE_NOTIFICATION."""
import os
import socket
import struct


notification = int(os.environ["FAKE_NOTIFICATION"])
channel = socket.socket(fileno=3)
channel.send(bytes(84))  # loaded
while True:
    request = channel.recv(84 + 32768)
    if not request:
        break
    cmd = struct.unpack_from("<i", request)[0]
    reply = bytearray(84)
    if cmd == 10:  # Stop
        struct.pack_into("<i", reply, 0, notification)
    channel.send(bytes(reply))
    if cmd == 8:  # Term
        break
