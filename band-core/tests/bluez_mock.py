#!/usr/bin/python3
"""Drives a python-dbusmock BlueZ on the bus named by DBUS_SYSTEM_BUS_ADDRESS for the BlueZ backend's tests.

The bluez5 template has adapters, devices, discovery and connect; the GATT objects, their writes and their
notifications are added here with the mock's AddObject, AddMethod and EmitSignal.

  wait                         until org.bluez is on the bus
  add-adapter NAME             prints the adapter's path
  add-device ADAPTER ADDRESS   prints the device's path
  add-gatt DEVICE_PATH         a band's table: 0009 (write, notify; one descriptor) and 2a46 (write)
  connected DEVICE_PATH 0|1    Connected and ServicesResolved as BlueZ sets them
  notify CHAR_PATH HEX         a new Value of the characteristic
  calls PATH METHOD            one line per call: the first argument as hex, then the options' type ('-'
                               for a call without either)
"""
import sys
import time

import dbus

MOCK = 'org.freedesktop.DBus.Mock'
BLUEZ_MOCK = 'org.bluez.Mock'
CHAR = 'org.bluez.GattCharacteristic1'


def bus():
    return dbus.SystemBus()


def obj(path):
    return bus().get_object('org.bluez', path)


def band_uuid(short):
    return '0000%04x-0000-3512-2118-0009af100700' % short


def sig_uuid(short):
    return '0000%04x-0000-1000-8000-00805f9b34fb' % short


def char_methods():
    return [
        ('ReadValue', 'a{sv}', 'ay', 'ret = self.Get("%s", "Value")' % CHAR),
        ('WriteValue', 'aya{sv}', '', ''),
        ('StartNotify', '', '', ''),
        ('StopNotify', '', '', ''),
    ]


def add_gatt(device):
    root = obj('/')
    service = device + '/service0010'
    root.AddObject(service, 'org.bluez.GattService1', {
        'UUID': dbus.String(sig_uuid(0xfee1)),
        'Device': dbus.ObjectPath(device),
        'Primary': dbus.Boolean(True),
    }, [], dbus_interface=MOCK)
    rows = [('char0011', band_uuid(0x0009), ['write', 'notify']), ('char0014', sig_uuid(0x2a46), ['write'])]
    for name, uuid, flags in rows:
        root.AddObject(service + '/' + name, CHAR, {
            'UUID': dbus.String(uuid),
            'Service': dbus.ObjectPath(service),
            'Flags': dbus.Array(flags, signature='s'),
            'Value': dbus.Array([0x2a], signature='y'),
        }, char_methods(), dbus_interface=MOCK)
    root.AddObject(service + '/char0011/desc0013', 'org.bluez.GattDescriptor1', {
        'UUID': dbus.String(sig_uuid(0x2902)),
        'Characteristic': dbus.ObjectPath(service + '/char0011'),
    }, [], dbus_interface=MOCK)


def main(argv):
    cmd = argv[1]
    if cmd == 'wait':
        for _ in range(600):
            try:
                if bus().name_has_owner('org.bluez'):
                    return 0
            except dbus.exceptions.DBusException:
                pass
            time.sleep(0.05)
        return 1
    if cmd == 'add-adapter':
        path = obj('/org/bluez').AddAdapter(argv[2], 'register', dbus_interface=BLUEZ_MOCK)
        # The template's StartDiscovery reads a filter that only SetDiscoveryFilter stores; BlueZ needs none.
        obj(path).SetDiscoveryFilter(dbus.Dictionary({}, signature='sv'), dbus_interface='org.bluez.Adapter1')
        print(path)
    elif cmd == 'add-device':
        print(obj('/org/bluez').AddDevice(argv[2], argv[3], 'Sim Band', dbus_interface=BLUEZ_MOCK))
    elif cmd == 'add-gatt':
        add_gatt(argv[2])
    elif cmd == 'connected':
        on = dbus.Boolean(argv[3] == '1')
        obj(argv[2]).UpdateProperties('org.bluez.Device1', {'Connected': on, 'ServicesResolved': on},
                                      dbus_interface=MOCK)
    elif cmd == 'notify':
        value = dbus.Array(bytes.fromhex(argv[3]), signature='y')
        target = obj(argv[2])
        target.UpdateProperties(CHAR, {'Value': value}, dbus_interface=MOCK)
    elif cmd == 'calls':
        for _, args in obj(argv[2]).GetMethodCalls(argv[3], dbus_interface=MOCK):
            first = bytes(args[0]).hex() if args and isinstance(args[0], dbus.Array) else ''
            options = args[1].get('type', '') if len(args) > 1 else ''
            print((first + ' ' + str(options)).strip() or '-')
    else:
        return 2
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
