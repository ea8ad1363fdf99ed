// The classifiers' readers and tokenizers take any bytes: a training file is read or refused, a
// refused one changes nothing, one that was read writes back to bytes that read again; corpus files
// and message text never crash the parsers.
#include "bayesian/BayesianDB.h"
#include "bayesian/OsbBayesFilter.h"
#include "bayesian/Tokenizer.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace tbv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);

    BayesianDB db;
    if (db.InitFromData(bytes) == 0) {
        BayesianDB again;
        if (again.InitFromData(db.Serialize()) != 0)
            std::abort();
    } else if (db.CountCorpuses() != 0 || db.CountTokens() != 0) {
        std::abort();
    }

    std::unique_ptr<HashTableEntry[]> table;
    uint32_t total = 0;
    OsbBayesFilter::ParseCorpusData(bytes, 20071226, table, total);

    SpamTokenizer spam;
    spam.tokenize(bytes.data(), bytes.size());
    std::string text(bytes);
    HumanLanguageTokenizer words(text.data(), 3);
    while (words.getNextToken()) {
    }
    return 0;
}
