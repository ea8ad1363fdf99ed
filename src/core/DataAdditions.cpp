#include "core/DataAdditions.h"

#include <openssl/bio.h>
#include <openssl/evp.h>

#include <cstring>

namespace tbv {

QByteArray dataWithBase64EncodedString(const QString &s)
{
    QByteArray out;
    if (s.isNull())
        return out;
    const QByteArray text = s.toLatin1();
    out.reserve(text.size() * 3 / 4);
    int group[4] = {0, 0, 0, 0};
    int n = 0;
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else if (c == '=') {
            // A partial group closes here; an empty one just ends the data.
            if (n >= 1)
                out += char((group[0] << 2) | (n >= 2 ? group[1] >> 4 : 0));
            if (n == 3)
                out += char(((group[1] & 0xF) << 4) | (group[2] >> 2));
            return out;
        } else
            continue;
        group[n++] = v;
        if (n == 4) {
            out += char((group[0] << 2) | (group[1] >> 4));
            out += char(((group[1] & 0xF) << 4) | (group[2] >> 2));
            out += char(((group[2] & 0x3) << 6) | group[3]);
            n = 0;
        }
    }
    return out;
}

QString base64EncodingWithLineLength(const QByteArray &data, unsigned lineLength)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    QString out;
    out.reserve(data.size() * 4 / 3 + 4 + (lineLength ? data.size() / lineLength : 0));
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.constData());
    const qsizetype size = data.size();
    unsigned sinceBreak = 0;
    for (qsizetype i = 0; i < size; i += 3) {
        const unsigned b0 = bytes[i];
        const unsigned b1 = i + 1 < size ? bytes[i + 1] : 0;
        const unsigned b2 = i + 2 < size ? bytes[i + 2] : 0;
        out += QLatin1Char(alphabet[b0 >> 2]);
        out += QLatin1Char(alphabet[((b0 & 0x3) << 4) | (b1 >> 4)]);
        out += i + 1 < size ? QLatin1Char(alphabet[((b1 & 0xF) << 2) | (b2 >> 6)]) : QLatin1Char('=');
        out += i + 2 < size ? QLatin1Char(alphabet[b2 & 0x3F]) : QLatin1Char('=');
        sinceBreak += 4;
        if (lineLength && sinceBreak >= lineLength) {
            out += QLatin1Char('\n');
            sinceBreak = 0;
        }
    }
    return out;
}

QByteArray encodeBase64WithNewlines(const QByteArray &data, bool newlines)
{
    BIO *b64 = BIO_new(BIO_f_base64());
    BIO *mem = BIO_new(BIO_s_mem());
    if (!b64 || !mem) {
        BIO_free(b64);
        BIO_free(mem);
        return QByteArray();
    }
    if (!newlines)
        BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
    BIO *chain = BIO_push(b64, mem);
    if (!data.isEmpty())
        BIO_write(chain, data.constData(), static_cast<int>(data.size()));
    (void)BIO_flush(chain);
    char *out = nullptr;
    const long length = BIO_get_mem_data(mem, &out);
    QByteArray result(out, static_cast<qsizetype>(length));
    BIO_free_all(chain);
    return result;
}

bool hasPrefixBytes(const QByteArray &data, const void *bytes, qsizetype length)
{
    if (!bytes || length <= 0 || length > data.size())
        return false;
    return std::memcmp(data.constData(), bytes, static_cast<size_t>(length)) == 0;
}

bool hasPrefix(const QByteArray &data, const QByteArray &prefix)
{
    return hasPrefixBytes(data, prefix.constData(), prefix.size());
}

} // namespace tbv
