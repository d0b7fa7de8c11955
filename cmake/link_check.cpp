// Linked with every object of one room's library and only what that library links: a call
// into a room it does not link (a reach upward) leaves a symbol undefined and fails the link.
int main()
{
    return 0;
}
