/*
 * Keeps the Spanish help as one list of command descriptions and renders it as the full terminal
 * help, the help of one subcommand, the short usage after an error, and a troff manual page.
 * commandHelps builds the list afresh on each call, taking names, ranges and defaults of the
 * settings from kParameters, so a change in the list or the table reaches each rendering. The
 * terminal help lays out its prose with wrapped, while the manual page passes texts through
 * manEscaped and leaves line filling to troff. No state is kept between calls.
 */
#include "cli/help.h"

#include "cli/command_line.h"
#include "cli/result_json.h"
#include "cli/thread_split.h"
#include "parameters/parameters.h"

namespace orv {
namespace {

// Also the length of the dashed rule that programHelpText draws between subcommands.
constexpr size_t kWidth = 79;       // columns of the terminal help
// After the two-space indent and at least one space before the text, flags of up to 15 characters
// share a line with their description.
constexpr size_t kFlagsWidth = 18;  // column where option texts start

// Closes the notes of every subcommand. manualPage compares each note with this text to leave it
// out there and print it once in a section of its own, so a command has to use this constant and
// not a reworded copy.
const char* const kExitCodes =
    "Estado de salida: 0 si todo fue bien; 1 si algun archivo fallo o se cancelo; "
    "2 si la linea de ordenes no es valida (sin tocar ningun archivo).";

// What the values of an integer setting mean, when the table's range alone
// does not say it.
std::string valueMeanings(uint32_t index)
{
    // Stays empty when the range already says enough; settingOption then leaves out the
    // parentheses.
    std::string text;
    if (index == kParamKey) {
        for (int pitchClass = 0; pitchClass < 12; ++pitchClass)
            text += (pitchClass > 0 ? ", " : "") + std::to_string(pitchClass) + " " + pitchClassName(pitchClass);
    } else if (index == kParamScale) {
        for (int scale = 0; scale < 3; ++scale)
            text += (scale > 0 ? ", " : "") + std::to_string(scale) + " " + scaleName(scale);
    } else if (kParameters[index].minimum == 0.0f && kParameters[index].maximum == 1.0f) {
        // Only the range is tested here, not the hints: a setting from exactly 0 to 1 reads as a
        // switch.
        text = "0 no, 1 si";
    }
    return text;
}

// Joins name, kind, range, meanings and default into one sentence. An integer setting called X,
// without unit, from 0 to 1 and with default 1, reads roughly "X: entero de 0 a 1 (0 no, 1 si);
// por defecto 1."
OptionHelp settingOption(uint32_t index)
{
    const ParameterSpec& spec = kParameters[index];
    std::string text = std::string(spec.name) + ": ";
    if (spec.hints & kHintInteger)
        text += "entero ";
    // The unit is given once for the range, after the maximum, so the minimum gets an empty one.
    text += "de " + numberWithUnit(spec.minimum, "") + " a " + numberWithUnit(spec.maximum, spec.unit);
    const std::string meanings = valueMeanings(index);
    if (!meanings.empty())
        text += " (" + meanings + ")";
    text += "; por defecto " + numberWithUnit(spec.defaultValue, spec.unit) + ".";
    // The option is spelled from the table's symbol, not from its display name, so changing a
    // symbol changes the documented flag.
    return {std::string("--") + spec.symbol + " V", text};
}

// Every engine setting the command line takes: the analysis settings and the output level.
void appendSettingOptions(std::vector<OptionHelp>* options)
{
    // Depends on the order of the table: indexes from 0 up to and including kParamOutput are
    // listed, in that order. A setting placed after kParamOutput does not appear in the help.
    for (uint32_t index = 0; index <= kParamOutput; ++index)
        options->push_back(settingOption(index));
}

// Shared by correct and notes, the two subcommands that list the settings.
const char* const kSettingsNote =
    "Las opciones de ajuste son los parametros del plug-in. Un valor fuera de su rango se ajusta al limite, "
    "como hace el plug-in, con un aviso en la salida de errores; los enteros se redondean.";

// text broken into lines of at most kWidth columns, each starting with indent
// (the first after firstColumn columns already used).
std::string wrapped(const std::string& text, size_t indent, size_t firstColumn)
{
    std::string out;
    // Columns are counted in bytes, which matches the screen as long as the texts are plain ASCII.
    size_t column = firstColumn;
    size_t at = 0;
    // True at the start even when firstColumn is not 0: the caller has already padded up to there,
    // so no space goes before the first word.
    bool lineEmpty = true;
    while (at < text.size()) {
        const size_t space = text.find(' ', at);
        // Two spaces in a row give an empty word, which keeps both spaces in the middle of a line.
        const std::string word = text.substr(at, space == std::string::npos ? std::string::npos : space - at);
        at = space == std::string::npos ? text.size() : space + 1;
        // The 1 is the space before the word. At column 70 a word of 8 fits, ending at 79, and one
        // of 9 moves to the next line. A word longer than a whole line is still placed once the
        // line is empty, so it sticks out instead of being split.
        if (!lineEmpty && column + 1 + word.size() > kWidth) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
            lineEmpty = true;
        }
        if (!lineEmpty) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        lineEmpty = false;
    }
    return out + "\n";
}

// Makes a text literal for troff: \e prints a backslash, and \- prints a real minus sign, so that
// options can be searched for and copied from the page.
std::string manEscaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    // A line that begins with a dot or an apostrophe is a troff request and would not be printed;
    // the zero-width \& in front prevents that. Only the first character is guarded, so the text
    // must be a single line.
    if (!out.empty() && (out[0] == '.' || out[0] == '\''))
        out.insert(0, "\\&");
    return out;
}

}  // namespace

// The descriptions are plain data: adding an option here documents it but does not make a command
// accept it. The parsers are separate and have to be changed along with these texts.
std::vector<CommandHelp> commandHelps(HelpTarget target)
{
    const std::string cores = target == HelpTarget::Terminal
                                  ? "todos los nucleos (" + std::to_string(machineThreadCount()) + " en esta maquina)"
                                  : "todos los nucleos";
    // Taken from the constant so that the limits quoted for -j and --threads follow it.
    const std::string maxCount = std::to_string(kMaxThreadOption);

    // The braces fill CommandHelp in field order: name, synopses, summary, options, notes. The
    // notes stay empty here and are assigned after the settings have been appended.
    CommandHelp correct{"correct",
                        {"orv correct ENTRADA.wav -o SALIDA.wav [--json ARCHIVO] [--svg ARCHIVO] [OPCIONES]",
                         "orv correct ENTRADA.wav... -d CARPETA [-j N] [--reports] [--summary RESUMEN.csv] [OPCIONES]",
                         "orv correct --from LISTA|- -d CARPETA [OPCIONES]"},
                        "Analiza y corrige tomas de voz con el mismo motor que el plug-in.",
                        {{"-o SALIDA.wav", "WAV corregido, 24 bits estereo; con una sola entrada."},
                         {"-d CARPETA",
                          "Carpeta de salida para una o varias entradas: cada resultado se escribe como "
                          "CARPETA/<nombre de la entrada>. Se crea si no existe; nunca se escribe sobre una entrada."},
                         {"-j N", "Archivos que se corrigen a la vez: entero de 1 a " + maxCount +
                                      "; por defecto 1. Los hilos se reparten entre ellos."},
                         {"--threads N", "Hilos en total: entero de 1 a " + maxCount + "; por defecto " + cores + "."},
                         {"--from LISTA", "Lee tambien las entradas de LISTA, una ruta por linea; con - las lee de "
                                          "la entrada estandar. Se saltan las lineas vacias y se quita el CR de un "
                                          "final de linea CRLF; el resto de la linea es la ruta, con sus espacios, "
                                          "comas y comillas."},
                         {"--reports", "Con -d, escribe tambien CARPETA/<nombre>.json y CARPETA/<nombre>.svg, "
                                       "con <nombre> sin su extension."},
                         {"--json ARCHIVO", "Con -o, informe del resultado en JSON."},
                         {"--summary RESUMEN.csv",
                          "Con -d o con -o, al terminar, tambien tras fallos o Ctrl-C, escribe un CSV con una fila "
                          "por entrada y estas columnas: input, output, status (ok, failed o cancelled), "
                          "processingSeconds (s), durationSeconds (s), key, keyConfidence (0 a 1), "
                          "maxRequestedAdjustmentCents (cents), noteCount y message (el motivo de un fallo). Las "
                          "que no aplican quedan vacias."},
                         {"--svg ARCHIVO", "Con -o, graficas del resultado en SVG."},
                         {"--note-edits ARCHIVO",
                          "Notas editadas a mano, en JSON: {\"notes\": [{\"start\": s, \"end\": s, \"target\": "
                          "nota MIDI} o {\"start\": s, \"end\": s, \"asSung\": true}]}. Los \"notes\" de un "
                          "informe --json valen, con los destinos cambiados."},
                         {"--midi ARCHIVO", "Melodia destino en un archivo MIDI estandar: cada nota cantada toma la "
                                            "altura de la nota MIDI que mas la solapa."},
                         {"--quiet", "Sin barra de progreso."}},
                        {}};
    // Appended last, so the command's own options come before the long list of settings.
    appendSettingOptions(&correct.options);
    correct.notes = {
        kSettingsNote,
        "Con -d se imprime una linea por archivo, precedida de su nombre: el resumen en la salida estandar, o el "
        "error en la de errores. El lote sigue tras un archivo que falla; un archivo que falla o se cancela no "
        "deja WAV ni SVG, y su informe JSON, si se pidio con --json o --reports, dice solo input, status y el "
        "motivo en message, para que orv summary lo cuente.",
        "Ctrl-C cancela los archivos que se estan corrigiendo, sin dejar salida a medias, y el lote sigue con los "
        "demas. SIGTERM o Ctrl-\\ detienen el lote entero.",
        kExitCodes};

    // The two -o entries describe one flag; the ending of the file name decides between them, as
    // wantsCsv does in cli/notes_command.cpp.
    CommandHelp notes{"notes",
                      {"orv notes ENTRADA.wav [-o SALIDA.mid|SALIDA.csv] [OPCIONES]"},
                      "Imprime las notas cantadas de una toma y su destino con los mismos ajustes que orv correct.",
                      {{"-o SALIDA.mid", "Escribe tambien las notas como archivo MIDI estandar (480 ticks por negra, "
                                         "120 bpm), una por nota cantada."},
                       {"-o SALIDA.csv", "Con un nombre terminado en .csv (en mayusculas o minusculas), escribe en lugar "
                                         "del MIDI una linea inicio,fin,nota por nota cantada, sin cabecera: inicio "
                                         "y fin en s, y la altura cantada como nota MIDI con decimales."}},
                      {}};
    appendSettingOptions(&notes.options);
    notes.notes = {kSettingsNote, kExitCodes};

    // With no options, commandHelpText leaves out the "Opciones:" heading.
    CommandHelp f0{"f0",
                   {"orv f0 ENTRADA.wav"},
                   "Imprime la altura medida cada 5 ms: tiempo en s y frecuencia en Hz (0 sin voz).",
                   {},
                   {kExitCodes}};
    CommandHelp resynth{"resynth",
                        {"orv resynth ENTRADA.wav -o SALIDA.wav [--shift SEMITONOS]"},
                        "Resintetiza la toma con el vocoder solo, sin corregirla.",
                        {{"-o SALIDA.wav", "WAV resintetizado."},
                         {"--shift SEMITONOS", "Transporte: cualquier numero de semitonos; por defecto 0."}},
                        {kExitCodes}};
    // Refers to the columns listed under correct --summary instead of repeating them, so that list
    // has to stay true for both commands.
    CommandHelp summary{"summary",
                        {"orv summary CARPETA|INFORME.json... [-o RESUMEN.csv]"},
                        "Reune en un CSV los informes JSON de orv correct (--json, o -d con --reports), por "
                        "ejemplo los de un lote repartido entre varias maquinas.",
                        {{"-o RESUMEN.csv", "Archivo de salida; sin -o, el CSV va a la salida estandar."}},
                        {"Lee los archivos *.json de cada CARPETA, por orden de nombre y sin entrar en subcarpetas, "
                         "y da una fila por informe con las columnas de orv correct --summary. Un informe que no se "
                         "puede leer da una fila failed, con su ruta en input y el motivo en message. Cada fila "
                         "failed o cancelled se avisa en la salida de errores. Sale con 1 tambien cuando no hay "
                         "ningun informe.",
                         kExitCodes}};
    return {correct, notes, f0, resynth, summary};
}

std::string commandHelpText(const std::string& name)
{
    // The range-for keeps the returned vector alive for the whole loop, so the references into it
    // stay valid until the text is returned.
    for (const CommandHelp& command : commandHelps(HelpTarget::Terminal)) {
        if (command.name != name)
            continue;
        std::string text = wrapped("orv " + command.name + ": " + command.summary, 0, 0) + "\nUso:\n";
        // Synopses are printed whole, even past kWidth, so that each remains one command line.
        for (const std::string& synopsis : command.synopses)
            text += "  " + synopsis + "\n";
        if (!command.options.empty()) {
            text += "\nOpciones:\n";
            for (const OptionHelp& option : command.options) {
                std::string line = "  " + option.flags;
                // The 1 keeps a space between flags and text. "-o SALIDA.wav" takes 15 columns
                // with its indent and is padded to 18; "--note-edits ARCHIVO" takes 22, so its
                // text starts on the next line, at the same column.
                if (line.size() + 1 > kFlagsWidth)
                    line += "\n" + std::string(kFlagsWidth, ' ');
                else
                    line.append(kFlagsWidth - line.size(), ' ');
                // Both branches above leave the cursor at kFlagsWidth, which is why the first
                // column and the indent are the same.
                text += line + wrapped(option.text, kFlagsWidth, kFlagsWidth);
            }
        }
        for (const std::string& note : command.notes)
            text += "\n" + wrapped(note, 0, 0);
        return text;
    }
    return {};
}

std::string programHelpText()
{
    std::string text = "orv " ORV_VERSION ": correccion vocal sin conexion de Vantrel ORV.\n\nUso:\n"
                       "  orv ORDEN [OPCIONES]\n  orv ORDEN --help\n  orv --help\n  orv --version\n\nOrdenes:\n";
    const std::vector<CommandHelp> commands = commandHelps(HelpTarget::Terminal);
    for (const CommandHelp& command : commands) {
        std::string line = "  " + command.name;
        // The name with its indent must not be longer than kFlagsWidth, because the unsigned
        // subtraction would wrap to a huge count. The longest names now take 9 of the 18 columns.
        line.append(kFlagsWidth - line.size(), ' ');
        text += line + wrapped(command.summary, kFlagsWidth, kFlagsWidth);
    }
    // Reuses the text of `orv COMMAND --help`, so both forms of help say the same.
    for (const CommandHelp& command : commands)
        text += "\n" + std::string(kWidth, '-') + "\n" + commandHelpText(command.name);
    return text;
}

std::string usageText(const std::string& name)
{
    // Being empty marks the first synopsis, which gets "Uso: "; later ones get five spaces and
    // line up below it. An unknown name yields only the line that points to the help.
    std::string text;
    for (const CommandHelp& command : commandHelps(HelpTarget::Terminal))
        if (command.name == name)
            for (const std::string& synopsis : command.synopses)
                text += (text.empty() ? "Uso: " : "     ") + synopsis + "\n";
    return text + "Ayuda: orv " + name + " --help\n";
}

std::string versionText() { return "orv " ORV_VERSION "\n"; }

std::string manualPage()
{
    // .nh and .ad l turn off hyphenation and justification, so options and paths are neither split
    // nor stretched. .nf keeps each synopsis on its own line until .fi.
    std::string page = ".TH ORV 1 \"\" \"orv " ORV_VERSION "\" \"Vantrel ORV\"\n"
                       ".nh\n.ad l\n.SH NOMBRE\norv \\- correccion vocal sin conexion de Vantrel ORV\n.SH SINOPSIS\n.nf\n";
    const std::vector<CommandHelp> commands = commandHelps(HelpTarget::ManualPage);
    for (const CommandHelp& command : commands)
        for (const std::string& synopsis : command.synopses)
            page += manEscaped(synopsis) + "\n";
    // These literals do not go through manEscaped, so their hyphens are already written as \-
    // here.
    page += "orv ORDEN \\-\\-help\norv \\-\\-help\norv \\-\\-version\n.fi\n"
            ".SH DESCRIPCION\n"
            "orv corrige la afinacion y limpia las resonancias de tomas de voz con el mismo motor que el "
            "plug-in Vantrel ORV, sin anfitrion.\n"
            ".SH ORDENES\n";
    for (const CommandHelp& command : commands) {
        page += ".SS " + command.name + "\n" + manEscaped(command.summary) + "\n.PP\n.nf\n";
        for (const std::string& synopsis : command.synopses)
            page += manEscaped(synopsis) + "\n";
        // Line filling has to be back on before the options, or their long descriptions would come
        // out as single lines.
        page += ".fi\n";
        // .TP takes the next line as the tag and what follows as its indented body, so flags and
        // text must each be one line.
        for (const OptionHelp& option : command.options)
            page += ".TP\n.B " + manEscaped(option.flags) + "\n" + manEscaped(option.text) + "\n";
        // The exit codes are the same for every subcommand and get their own section below.
        for (const std::string& note : command.notes)
            if (note != kExitCodes)
                page += ".PP\n" + manEscaped(note) + "\n";
    }
    page += ".SH ESTADO DE SALIDA\n" + manEscaped(kExitCodes) + "\n";
    return page;
}

}  // namespace orv
