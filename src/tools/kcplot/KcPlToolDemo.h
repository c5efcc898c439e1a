#pragma once

class KcUWriteStream;

// Writes the built-in demo sheet as a sequence of top-level node records.
void KcPlToolWriteDemo(KcUWriteStream* stream);
