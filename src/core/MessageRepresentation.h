#pragma once
// How much of a message the message cache holds, and what its emitter produces: shared by the cache
// and the sessions that ask it to fetch.
namespace tbv {

// How much of a message the cache is asked to hold.
enum RepresentationType {
    RepHeaders = 0,       // the headers only
    RepText = 1,          // headers and text parts
    RepTextAndImages = 2, // headers, text and inline images
    RepAllParts = 3,      // every part
    RepFullMessage = 4,   // the whole message as the server has it
};

// What the emitter produces.
enum EmitFormat {
    EmitFormatRaw = 0,         // the message's own bytes
    EmitFormatPartData = 1,    // one part's decoded data
    EmitFormatHeaders = 2,     // the header dictionary
    EmitFormatHTML = 3,        // display HTML
    EmitFormatText = 4,        // plain text
    EmitFormatJunkText = 5,    // text for the junk filter
    EmitFormatBrainText = 6,   // text for the auto-filer
    EmitFormatSummaryText = 7, // a short summary
};


} // namespace tbv
