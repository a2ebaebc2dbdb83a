#!/usr/bin/env python3
"""Independent reader and writer of SNMP version 1 messages (pyasn1), for the tests of
the plug-in's BER classes.

  snmp_check.py decode FILE   prints the message in FILE, one field a line
  snmp_check.py encode FILE   writes a GetResponse with two bindings to FILE
"""
import sys

from pyasn1.codec.ber import decoder, encoder
from pyasn1.type import namedtype, tag, univ


class VarBind(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType('name', univ.ObjectIdentifier()),
        namedtype.NamedType('value', univ.Any()))


class VarBindList(univ.SequenceOf):
    componentType = VarBind()


class Pdu(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType('request-id', univ.Integer()),
        namedtype.NamedType('error-status', univ.Integer()),
        namedtype.NamedType('error-index', univ.Integer()),
        namedtype.NamedType('variable-bindings', VarBindList()))


def pdu_type(number):
    return Pdu().subtype(implicitTag=tag.Tag(tag.tagClassContext, tag.tagFormatConstructed, number))


class Message(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType('version', univ.Integer()),
        namedtype.NamedType('community', univ.OctetString()),
        namedtype.NamedType('data', univ.Choice(componentType=namedtype.NamedTypes(
            *[namedtype.NamedType('pdu%d' % n, pdu_type(n)) for n in range(5)]))))


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ('decode', 'encode'):
        print(__doc__, file=sys.stderr)
        return 2
    if sys.argv[1] == 'decode':
        data = open(sys.argv[2], 'rb').read()
        message, rest = decoder.decode(data, asn1Spec=Message())
        pdu = message['data'].getComponent()
        print('rest=%d' % len(rest))
        print('version=%d' % int(message['version']))
        print('community=%s' % bytes(message['community']).decode())
        print('pdu=%s' % message['data'].getName())
        print('request-id=%d' % int(pdu['request-id']))
        print('error-status=%d' % int(pdu['error-status']))
        print('error-index=%d' % int(pdu['error-index']))
        for binding in pdu['variable-bindings']:
            print('binding=%s value=%s' % (binding['name'].prettyPrint(), bytes(binding['value']).hex()))
        return 0
    message = Message()
    message['version'] = 0
    message['community'] = 'private'
    pdu = pdu_type(2)
    pdu['request-id'] = 70000
    pdu['error-status'] = 0
    pdu['error-index'] = 0
    bindings = pdu['variable-bindings']
    for i, (oid, text) in enumerate([('1.3.6.1.2.1.1.1.0', b'KL-C560'), ('1.3.6.1.2.1.1.5.0', b'office')]):
        bindings[i]['name'] = univ.ObjectIdentifier(oid)
        bindings[i]['value'] = encoder.encode(univ.OctetString(text))
    message['data']['pdu2'] = pdu
    open(sys.argv[2], 'wb').write(encoder.encode(message))
    return 0


if __name__ == '__main__':
    sys.exit(main())
