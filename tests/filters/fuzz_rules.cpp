// The condition parser and the rule-file reader turn any bytes into a value or a refusal, never a
// crash; a condition that parses prints to a text that parses to the same condition, and evaluating
// it on an empty object returns (an error at worst).
#include "filters/TBVRuleManager.h"
#include "platform/Predicate.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QString text = QString::fromUtf8(bytes);
    if (const auto p = tbv::Predicate::parse(text)) {
        const auto again = tbv::Predicate::parse(p->format());
        if (!again || !(*again == *p))
            std::abort();
        (void)p->evaluate(tbv::VariantMapSource({}));
    }
    QVariantMap root;
    QString error;
    if (tbv::TBVRuleManager::parseRuleFile(bytes, &root, &error)) {
        for (const QVariant &rule : root.value(QStringLiteral("rules")).toList())
            (void)tbv::Predicate::parse(rule.toMap().value(QStringLiteral("predicate")).toString());
    } else if (error.isEmpty()) {
        std::abort();
    }
    return 0;
}
