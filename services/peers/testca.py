#!/usr/bin/python3
"""A throw-away certificate authority for the TLS peers of the tests.

Makes a CA and one server certificate for a list of host names (and IP addresses) into a
folder, so that test servers can serve https for names like the real ones while the program
trusts the CA through the CA-bundle setting. Nothing is kept between test runs.

Command line:
    testca.py OUT_DIR HOST [HOST ...] [--prefix server] [--ca-dir DIR]
writes OUT_DIR/ca.pem, OUT_DIR/ca.key, OUT_DIR/<prefix>.pem (leaf then CA) and
OUT_DIR/<prefix>.key, and prints the paths as JSON. With --ca-dir, an existing CA in DIR
(ca.pem, ca.key) signs the server certificate instead of a new one.

As a module:
    import testca
    paths = testca.make(out_dir, ["update.example.test", "127.0.0.1"])
    paths["ca"], paths["cert"], paths["key"]
"""

import datetime
import ipaddress
import json
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID


def _key():
    # P-256 keys are fast to make, so every run can afford fresh ones.
    return ec.generate_private_key(ec.SECP256R1())


def _write_key(path, key):
    with open(path, "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM,
                                  serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))
    os.chmod(path, 0o600)


def _write_certs(path, certs):
    with open(path, "wb") as f:
        for cert in certs:
            f.write(cert.public_bytes(serialization.Encoding.PEM))


def _validity():
    now = datetime.datetime.now(datetime.timezone.utc)
    return now - datetime.timedelta(days=1), now + datetime.timedelta(days=30)


def make_ca(out_dir, common_name="Ravendel Test CA"):
    """Creates ca.pem and ca.key in out_dir; returns (cert, key)."""
    os.makedirs(out_dir, exist_ok=True)
    key = _key()
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common_name)])
    not_before, not_after = _validity()
    cert = (x509.CertificateBuilder()
            .subject_name(name).issuer_name(name)
            .public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(not_before).not_valid_after(not_after)
            .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
            .add_extension(x509.KeyUsage(digital_signature=True, key_cert_sign=True,
                                         crl_sign=True, content_commitment=False,
                                         key_encipherment=False, data_encipherment=False,
                                         key_agreement=False, encipher_only=False,
                                         decipher_only=False), critical=True)
            .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()),
                           critical=False)
            .sign(key, hashes.SHA256()))
    _write_certs(os.path.join(out_dir, "ca.pem"), [cert])
    _write_key(os.path.join(out_dir, "ca.key"), key)
    return cert, key


def load_ca(ca_dir):
    with open(os.path.join(ca_dir, "ca.pem"), "rb") as f:
        cert = x509.load_pem_x509_certificate(f.read())
    with open(os.path.join(ca_dir, "ca.key"), "rb") as f:
        key = serialization.load_pem_private_key(f.read(), password=None)
    return cert, key


def _san(hosts):
    names = []
    for h in hosts:
        try:
            names.append(x509.IPAddress(ipaddress.ip_address(h)))
        except ValueError:
            names.append(x509.DNSName(h))
    return x509.SubjectAlternativeName(names)


def issue(out_dir, hosts, ca_cert, ca_key, prefix="server"):
    """Writes <prefix>.pem (leaf + CA) and <prefix>.key for hosts; returns their paths."""
    if not hosts:
        raise ValueError("at least one host name is needed")
    key = _key()
    not_before, not_after = _validity()
    cert = (x509.CertificateBuilder()
            .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, hosts[0])]))
            .issuer_name(ca_cert.subject)
            .public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(not_before).not_valid_after(not_after)
            .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
            .add_extension(_san(hosts), critical=False)
            .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]),
                           critical=False)
            .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(
                ca_key.public_key()), critical=False)
            .sign(ca_key, hashes.SHA256()))
    cert_path = os.path.join(out_dir, prefix + ".pem")
    key_path = os.path.join(out_dir, prefix + ".key")
    _write_certs(cert_path, [cert, ca_cert])
    _write_key(key_path, key)
    return cert_path, key_path


def make(out_dir, hosts, prefix="server", ca_dir=None):
    """A CA (new, or the one in ca_dir) and a server certificate for hosts.

    Returns {"ca": path, "cert": path, "key": path}."""
    os.makedirs(out_dir, exist_ok=True)
    if ca_dir:
        ca_cert, ca_key = load_ca(ca_dir)
        ca_path = os.path.join(ca_dir, "ca.pem")
    else:
        ca_cert, ca_key = make_ca(out_dir)
        ca_path = os.path.join(out_dir, "ca.pem")
    cert_path, key_path = issue(out_dir, list(hosts), ca_cert, ca_key, prefix)
    return {"ca": ca_path, "cert": cert_path, "key": key_path}


def main(argv):
    import argparse
    parser = argparse.ArgumentParser(description="Make a test CA and a server certificate.")
    parser.add_argument("out_dir")
    parser.add_argument("hosts", nargs="+")
    parser.add_argument("--prefix", default="server")
    parser.add_argument("--ca-dir", default=None)
    args = parser.parse_args(argv)
    print(json.dumps(make(args.out_dir, args.hosts, args.prefix, args.ca_dir)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
