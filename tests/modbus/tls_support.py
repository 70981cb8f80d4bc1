"""Certificates for the TLS tests, made with the openssl command: a CA, and
leaf certificates signed by it for 127.0.0.1, with or without the Modbus
role extension, valid, expired or not yet valid; and the TLS settings of a
Quorvant program folder."""
import subprocess
from pathlib import Path

ROLE_OID = "1.3.6.1.4.1.50316.802.1"

CA_CONFIG = """[ca]
default_ca = local
[local]
dir = {dir}
database = {dir}/index.txt
new_certs_dir = {dir}
serial = {dir}/serial
crlnumber = {dir}/crlnumber
default_crl_days = 30
default_md = sha256
policy = anything
unique_subject = no
copy_extensions = none
[anything]
commonName = supplied
"""


def openssl(*args, cwd=None):
    subprocess.run(["openssl", *args], check=True, capture_output=True, cwd=cwd, timeout=60)


class Authority:
    """A CA in `folder` (files <name>.pem and <name>.key) that signs leaves."""

    def __init__(self, folder: Path, name="ca"):
        self.dir = Path(folder) / f"{name}-db"
        self.dir.mkdir(parents=True, exist_ok=True)
        (self.dir / "index.txt").write_text("")
        (self.dir / "serial").write_text("1000\n")
        (self.dir / "crlnumber").write_text("1000\n")
        (self.dir / "ca.cnf").write_text(CA_CONFIG.format(dir=self.dir))
        self.folder = Path(folder)
        self.cert = self.folder / f"{name}.pem"
        self.key = self.folder / f"{name}.key"
        openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                "-nodes", "-keyout", str(self.key), "-out", str(self.cert), "-days", "30",
                "-subj", f"/CN=Test {name}", "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign")

    def leaf(self, name, role=None, san="IP:127.0.0.1", start=None, end=None, days=30):
        """Signs a new key for CN=`name`; `start`/`end` as YYYYMMDDHHMMSSZ
        give other validity dates. Returns (cert path, key path)."""
        cert, key = self.folder / f"{name}.pem", self.folder / f"{name}.key"
        csr = self.folder / f"{name}.csr"
        openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                "-nodes", "-keyout", str(key), "-out", str(csr), "-subj", f"/CN={name}")
        ext = self.folder / f"{name}.ext"
        lines = ["[leaf]", "basicConstraints=CA:FALSE",
                 "keyUsage=critical,digitalSignature,keyEncipherment",
                 "extendedKeyUsage=serverAuth,clientAuth"]
        if san:
            lines.append(f"subjectAltName={san}")
        if role is not None:
            lines.append(f"{ROLE_OID}=ASN1:UTF8String:{role}")
        ext.write_text("\n".join(lines) + "\n")
        dates = ["-days", str(days)]
        if start or end:
            dates = ["-startdate", start or "20200101000000Z", "-enddate", end or "20991231000000Z"]
        openssl("ca", "-batch", "-notext", "-config", str(self.dir / "ca.cnf"), "-cert",
                str(self.cert), "-keyfile", str(self.key), "-in", str(csr), "-out", str(cert),
                "-extfile", str(ext), "-extensions", "leaf", *dates)
        return cert, key


    def revoke(self, cert):
        """Marks `cert` (a path) revoked in the CA's database."""
        openssl("ca", "-config", str(self.dir / "ca.cnf"), "-cert", str(self.cert), "-keyfile",
                str(self.key), "-revoke", str(cert))

    def crl(self, name="crl", seconds=None):
        """Writes the CA's revocation list (valid `seconds` when given) to
        <name>.pem and returns its path."""
        out = self.folder / f"{name}.pem"
        valid = ["-crlsec", str(seconds)] if seconds is not None else []
        openssl("ca", "-gencrl", "-config", str(self.dir / "ca.cnf"), "-cert", str(self.cert),
                "-keyfile", str(self.key), "-out", str(out), *valid)
        return out


def locked_key(key, password, out):
    """Writes `key` encrypted with `password` to `out`."""
    openssl("pkey", "-in", str(key), "-out", str(out), "-aes256", "-passout", f"pass:{password}")
    return out


def tls_settings(qv, ca, cert=None, key=None, verify_name=None, roles=None, extra="", more=None):
    """Writes the [tls] and [tls-roles] sections of the program folder's
    settings file; `more` other [tls] keys."""
    lines = ["[tls]", f"ca={ca}", *(f"{k}={v}" for k, v in (more or {}).items())]
    if cert:
        lines.append(f"cert={cert}")
    if key:
        lines.append(f"key={key}")
    if verify_name is not None:
        lines.append(f"verify_name={verify_name}")
    if roles:
        lines.append("[tls-roles]")
        lines += [f"{role}={rights}" for role, rights in roles.items()]
    settings = qv.dir / "settings"
    settings.mkdir(exist_ok=True)
    (settings / "quorvant.ini").write_text("\n".join(lines) + "\n" + extra)
